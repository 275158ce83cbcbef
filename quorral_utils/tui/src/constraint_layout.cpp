/*
 * Splits a run of terminal cells among parts described by constraints, then cuts a rectangle the
 * same way. solve_constraints first gives each part the size its constraint asks for. It then
 * takes surplus demand away from the weakest kinds, or hands leftover cells to Min parts or to one
 * part of the weakest kind that may grow. Finally it rounds the running edges to whole cells.
 * Layout::split applies this to the margin-reduced area along its direction and places the sizes
 * end to end.
 */
#include "quorral_utils/tui/constraint_layout.hpp"

#include <algorithm>
#include <cmath>

namespace quorral_utils::tui {
namespace {

using Kind = Constraint::Kind;

// Lower ranks give way first when space runs short.
int rank(Kind k) {
    switch (k) {
        case Kind::Ratio: return 0;
        case Kind::Percentage: return 1;
        case Kind::Length: return 2;
        default: return 3;  // Min, Max
    }
}

// Max asks for its length but never more than the whole area. A Ratio with a zero divisor asks for
// nothing instead of dividing. Example: Percentage 25 of 80 cells asks for 20.
double desired(const Constraint& c, double total) {
    switch (c.kind) {
        case Kind::Length:
        case Kind::Min: return c.a;
        case Kind::Max: return std::min<double>(c.a, total);
        case Kind::Percentage: return total * c.a / 100.0;
        case Kind::Ratio: return c.b == 0 ? 0.0 : total * c.a / c.b;
    }
    return 0;
}

// Takes `deficit` cells away, weakest kinds first and, within a kind, from the last part backwards.
void shrink(const std::vector<Constraint>& cs, std::vector<double>& sizes, double deficit) {
    for (int r = 0; r <= 3 && deficit > 0; ++r) {
        for (std::size_t i = cs.size(); i-- > 0 && deficit > 0;) {
            if (rank(cs[i].kind) != r) continue;
            const double take = std::min(sizes[i], deficit);
            sizes[i] -= take;
            deficit -= take;
        }
    }
}

// When there is at least one Min part, the leftover cells are split evenly among all Min parts.
// Otherwise they all go to a single part. If every part is Max, they stay unused.
void grow(const std::vector<Constraint>& cs, std::vector<double>& sizes, double excess) {
    std::size_t mins = 0;
    for (const auto& c : cs) mins += c.kind == Kind::Min;
    if (mins > 0) {
        for (std::size_t i = 0; i < cs.size(); ++i)
            if (cs[i].kind == Kind::Min) sizes[i] += excess / static_cast<double>(mins);
        return;
    }
    // The last part of the weakest kind that may grow (a Max part never grows past its size).
    for (int r = 0; r <= 2; ++r) {
        for (std::size_t i = cs.size(); i-- > 0;) {
            if (rank(cs[i].kind) == r) {
                sizes[i] += excess;
                return;
            }
        }
    }
}

}  // namespace

std::vector<std::uint16_t> solve_constraints(const std::vector<Constraint>& cs, std::uint16_t total_cells) {
    const double total = total_cells;
    std::vector<double> sizes(cs.size());
    double sum = 0;
    for (std::size_t i = 0; i < cs.size(); ++i) sum += sizes[i] = desired(cs[i], total);
    // At most one of the two adjustments runs, because the conditions exclude each other and sum
    // is not refreshed after the first.
    if (sum > total) shrink(cs, sizes, sum - total);
    if (sum < total) grow(cs, sizes, total - sum);

    std::vector<std::uint16_t> out(cs.size());
    // Rounding the running edge, not each size, keeps rounding errors from piling up. Three Ratio
    // 1/3 parts of 10 cells have edges 3.33, 6.67 and 10, which round to 3, 7 and 10. That gives
    // sizes 3, 4 and 3, which still sum to 10.
    double edge = 0;
    std::uint16_t prev = 0;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        edge += sizes[i];
        const auto end = static_cast<std::uint16_t>(std::clamp(std::round(edge), 0.0, total));
        out[i] = sat_sub(std::max(end, prev), prev);
        // prev never decreases, so an edge that rounds below an earlier one yields a zero size
        // rather than a negative one.
        prev = std::max(end, prev);
    }
    return out;
}

std::vector<Rect> Layout::split(Rect area) const {
    const Rect inner = area.inner(margin);
    const bool horizontal = direction == Direction::Horizontal;
    const auto sizes = solve_constraints(constraints, horizontal ? inner.width : inner.height);
    std::vector<Rect> out;
    out.reserve(sizes.size());
    // Each rectangle starts where the previous one ended on the split axis, and spans the inner
    // area's full extent on the other axis.
    std::uint16_t pos = horizontal ? inner.x : inner.y;
    for (auto s : sizes) {
        out.push_back(horizontal ? Rect{pos, inner.y, s, inner.height} : Rect{inner.x, pos, inner.width, s});
        pos = sat_add(pos, s);
    }
    return out;
}

}  // namespace quorral_utils::tui
