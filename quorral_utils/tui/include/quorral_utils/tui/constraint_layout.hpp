#pragma once
// Splitting a rectangle into rows or columns by size constraints.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "quorral_utils/tui/rect.hpp"

namespace quorral_utils::tui {

struct Constraint {
    enum class Kind : std::uint8_t { Length, Percentage, Ratio, Min, Max };
    Kind kind = Kind::Length;
    std::uint32_t a = 0;
    std::uint32_t b = 1;

    // Exactly n cells.
    static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n, 1}; }
    // p percent of the space (rounded at the borders between parts).
    static constexpr Constraint percentage(std::uint16_t p) { return {Kind::Percentage, p, 100}; }
    // num/den of the space.
    static constexpr Constraint ratio(std::uint32_t num, std::uint32_t den) { return {Kind::Ratio, num, den}; }
    // At least n cells; grows to take space the others leave.
    static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n, 1}; }
    // At most n cells.
    static constexpr Constraint max(std::uint16_t n) { return {Kind::Max, n, 1}; }
    friend constexpr bool operator==(const Constraint&, const Constraint&) = default;
};

enum class Direction : std::uint8_t { Horizontal, Vertical };

// Sizes are met in this order of precedence when space runs short: Min and Max, then
// Length, then Percentage, then Ratio. Space left over goes to the Min parts in equal
// shares, or, when there are none, to the last part of the weakest kind present. Part
// borders are rounded to whole cells, so the parts always tile the area exactly.
struct Layout {
    Direction direction = Direction::Vertical;
    std::vector<Constraint> constraints;
    Margin margin;

    static Layout vertical(std::vector<Constraint> c) { return {Direction::Vertical, std::move(c), {}}; }
    static Layout horizontal(std::vector<Constraint> c) { return {Direction::Horizontal, std::move(c), {}}; }
    Layout with_margin(std::uint16_t m) const {
        Layout l = *this;
        l.margin = {m, m};
        return l;
    }
    Layout with_margin(Margin m) const {
        Layout l = *this;
        l.margin = m;
        return l;
    }

    // One rectangle per constraint, in order, covering the area less the margin.
    std::vector<Rect> split(Rect area) const;
};

// The sizes the constraints give within `total` cells (the lengths of Layout::split's parts).
std::vector<std::uint16_t> solve_constraints(const std::vector<Constraint>& constraints, std::uint16_t total);

}  // namespace quorral_utils::tui
