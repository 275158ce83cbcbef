#pragma once
// Positions and rectangles in terminal cells. All arithmetic is unsigned 16-bit and
// saturating: nothing wraps around, a rectangle never reaches past column/row 65535.
#include <algorithm>
#include <cstdint>

namespace quorral_utils::tui {

constexpr std::uint16_t sat_add(std::uint16_t a, std::uint16_t b) {
    const std::uint32_t s = std::uint32_t{a} + b;
    return s > 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(s);
}
constexpr std::uint16_t sat_sub(std::uint16_t a, std::uint16_t b) {
    return a > b ? static_cast<std::uint16_t>(a - b) : std::uint16_t{0};
}
constexpr std::uint16_t sat_mul(std::uint16_t a, std::uint16_t b) {
    const std::uint32_t p = std::uint32_t{a} * b;
    return p > 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(p);
}
// Clamps any integer into the 16-bit range.
template <class T>
constexpr std::uint16_t clamp_u16(T v) {
    if (v < T{0}) return 0;
    if (static_cast<unsigned long long>(v) > 0xFFFFull) return 0xFFFF;
    return static_cast<std::uint16_t>(v);
}

struct Position {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend constexpr bool operator==(const Position&, const Position&) = default;
};

struct Size {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend constexpr bool operator==(const Size&, const Size&) = default;
};

// Space kept free on each side: `horizontal` columns left and right, `vertical` rows above and below.
struct Margin {
    std::uint16_t horizontal = 0;
    std::uint16_t vertical = 0;
};

struct Rect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    // Builds a rectangle, shrinking width and height so that it ends at 65535 at the latest.
    static constexpr Rect make(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
        return {x, y, std::min<std::uint16_t>(w, sat_sub(0xFFFF, x)), std::min<std::uint16_t>(h, sat_sub(0xFFFF, y))};
    }

    constexpr std::uint32_t area() const { return std::uint32_t{width} * height; }
    constexpr bool is_empty() const { return width == 0 || height == 0; }
    constexpr std::uint16_t left() const { return x; }
    constexpr std::uint16_t right() const { return sat_add(x, width); }  // one past the last column
    constexpr std::uint16_t top() const { return y; }
    constexpr std::uint16_t bottom() const { return sat_add(y, height); }  // one past the last row
    constexpr Position position() const { return {x, y}; }
    constexpr Size size() const { return {width, height}; }

    // The rectangle shrunk by the margin on every side (empty at the centre when too small).
    constexpr Rect inner(Margin m) const {
        const std::uint32_t dw = 2u * m.horizontal;
        const std::uint32_t dh = 2u * m.vertical;
        if (width < dw || height < dh) return {};
        return {sat_add(x, m.horizontal), sat_add(y, m.vertical), static_cast<std::uint16_t>(width - dw),
                static_cast<std::uint16_t>(height - dh)};
    }

    constexpr bool contains(Position p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }

    constexpr Rect intersection(const Rect& o) const {
        const std::uint16_t x1 = std::max(x, o.x);
        const std::uint16_t y1 = std::max(y, o.y);
        const std::uint16_t x2 = std::min(right(), o.right());
        const std::uint16_t y2 = std::min(bottom(), o.bottom());
        return {x1, y1, sat_sub(x2, x1), sat_sub(y2, y1)};
    }
    constexpr bool intersects(const Rect& o) const {
        return x < o.right() && right() > o.x && y < o.bottom() && bottom() > o.y;
    }
    // The smallest rectangle holding both.
    constexpr Rect union_with(const Rect& o) const {
        const std::uint16_t x1 = std::min(x, o.x);
        const std::uint16_t y1 = std::min(y, o.y);
        const std::uint16_t x2 = std::max(right(), o.right());
        const std::uint16_t y2 = std::max(bottom(), o.bottom());
        return {x1, y1, sat_sub(x2, x1), sat_sub(y2, y1)};
    }
    // This rectangle moved (and if need be shrunk) so that it lies inside `other`.
    constexpr Rect clamp(const Rect& other) const {
        const std::uint16_t w = std::min(width, other.width);
        const std::uint16_t h = std::min(height, other.height);
        const std::uint16_t nx = std::clamp<std::uint16_t>(x, other.x, sat_sub(other.right(), w));
        const std::uint16_t ny = std::clamp<std::uint16_t>(y, other.y, sat_sub(other.bottom(), h));
        return {nx, ny, w, h};
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace quorral_utils::tui
