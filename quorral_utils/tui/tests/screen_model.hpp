// A model of a terminal for tests of the backend's output.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui::testing_support {

// A small terminal: applies the escape sequences the backend emits (cursor moves,
// SGR, clear, cursor visibility) and UTF-8 text to a grid of cells.
class ScreenModel {
public:
    // The grid covers w by h cells from the origin, so its cell lookups return null exactly where
    // a real screen has no cell.
    ScreenModel(std::uint16_t w, std::uint16_t h) : grid_(Buffer::empty({0, 0, w, h})) {}

    // Every ESC must start a CSI sequence. Its parameter bytes run up to the first byte in
    // 0x40..0x7E, which is the final byte. For example "\x1b[26;101H" reaches csi as "26;101" and
    // 'H'. A failed ASSERT here only leaves apply early, and the test records the failure.
    void apply(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            if (s[i] == '\x1b') {
                ASSERT_LT(i + 1, s.size());
                ASSERT_EQ(s[i + 1], '[') << "only CSI sequences expected";
                std::size_t j = i + 2;
                while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
                // A sequence without a final byte before the end of the input fails the test.
                ASSERT_LT(j, s.size());
                csi(s.substr(i + 2, j - i - 2), s[j]);
                ++sequences;
                i = j + 1;
                continue;
            }
            std::size_t j = i;
            while (j < s.size() && s[j] != '\x1b') ++j;
            // Each run of text between escapes is cut into grapheme clusters, and each cluster is
            // written at the cursor with the width the toolkit gives it.
            unicode::for_each_grapheme(s.substr(i, j - i), [&](std::string_view g, std::uint16_t w) { put(g, w); });
            i = j;
        }
    }

    // Holds what the screen shows. Hidden halves of wide characters are continuation cells, as in
    // the toolkit's Buffer.
    const Buffer& grid() const { return grid_; }
    // A terminal that disagrees with the toolkit on every uncertain-width cluster (draws
    // the emoji of "⚠️" one column wide, ambiguous symbols two).
    bool other_widths = false;
    // Set only by the private mode ?25, with h to show and l to hide.
    bool cursor_visible = true;
    // Moved by the H, C, D and G sequences and by each cluster written, which advances it by the
    // cluster's width.
    Position cursor;
    // Counts every CSI sequence parsed, of any kind.
    int sequences = 0;

private:
    // As terminals do: a character written over either half of a wide one erases all of it.
    void put(std::string_view g, std::uint16_t w) {
        // A cluster starting with a byte below 0x20 is a control character reaching the screen,
        // which the backend must never emit.
        ASSERT_GE(static_cast<unsigned char>(g[0]), 0x20) << "control byte written as text";
        // Swaps width 2 and 1. For example "⚠️", which the toolkit gives width 2, is drawn one
        // column wide.
        if (other_widths && unicode::uncertain_width(g)) w = w == 2 ? 1 : 2;
        Cell* c = grid_.cell(cursor);
        ASSERT_NE(c, nullptr) << "text written outside the screen";
        // This blanks a wide character whose half is about to be overwritten. Both positions are
        // checked as non-null before erase_wide_at, which itself does not check.
        erase_wide_at(cursor.x, cursor.y);
        if (w == 2) {
            ASSERT_NE(grid_.cell(cursor.x + 1, cursor.y), nullptr) << "wide character cut by the right edge";
            erase_wide_at(static_cast<std::uint16_t>(cursor.x + 1), cursor.y);
        }
        c->symbol.assign(g, w);
        c->fg = fg_;
        c->bg = bg_;
        c->modifier = mod_;
        if (w == 2) {
            Cell* next = grid_.cell(cursor.x + 1, cursor.y);
            *next = *c;
            next->symbol.make_continuation();
        }
        // The cursor does not wrap at the right edge. A further write past the last column fails
        // the null check above.
        cursor.x = static_cast<std::uint16_t>(cursor.x + w);
    }

    // Blanks the wide character that covers (x, y), if any.
    void erase_wide_at(std::uint16_t x, std::uint16_t y) {
        Cell* c = grid_.cell(x, y);
        if (c->symbol.is_continuation() && x > 0) {
            grid_.cell(x - 1, y)->symbol = Symbol{};
            c->symbol = Symbol{};
        } else if (c->symbol.width() == 2) {
            // At the right edge there is no next cell, so n is null and nothing is blanked.
            if (Cell* n = grid_.cell(x + 1, y); n && n->symbol.is_continuation()) n->symbol = Symbol{};
        }
    }

    // Splits on ';', keeps digits and ignores other bytes such as '?'. An empty field counts as 0.
    // For example "26;101" gives {26, 101}, "?25" gives {25}, ";5" gives {0, 5} and "" gives {}.
    static std::vector<unsigned> params(std::string_view p) {
        std::vector<unsigned> out;
        unsigned v = 0;
        bool any = false;
        for (char ch : p) {
            if (ch == ';') {
                out.push_back(v);
                v = 0;
                any = false;
            } else if (ch >= '0' && ch <= '9') {
                v = v * 10 + static_cast<unsigned>(ch - '0');
                any = true;
            }
        }
        if (any || !out.empty()) out.push_back(v);
        return out;
    }

    void csi(std::string_view p, char final) {
        const auto ps = params(p);
        // A missing or zero parameter takes the default d, so "\x1b[H" and "\x1b[0;0H" both go to
        // the first row and column.
        auto arg = [&](std::size_t k, unsigned d) { return k < ps.size() && ps[k] != 0 ? ps[k] : d; };
        switch (final) {
            case 'H':
                // The parameters are row then column, both counted from 1. For example "26;101"
                // puts the cursor at x 100, y 25.
                cursor = {static_cast<std::uint16_t>(arg(1, 1) - 1), static_cast<std::uint16_t>(arg(0, 1) - 1)};
                break;
            case 'C': cursor.x = static_cast<std::uint16_t>(cursor.x + arg(0, 1)); break;
            case 'G': cursor.x = static_cast<std::uint16_t>(arg(0, 1) - 1); break;
            case 'D': cursor.x = static_cast<std::uint16_t>(cursor.x - arg(0, 1)); break;
            case 'J':
                // Only the form 2J clears, by resetting the whole grid. Other J forms are ignored.
                if (arg(0, 0) == 2) grid_.reset();
                break;
            case 'h':
            case 'l':
                // The raw parameter text is compared, so other h/l modes leave the model
                // unchanged.
                if (p == "?25") cursor_visible = final == 'h';
                break;
            case 'm': sgr(ps); break;
            // Any final byte not handled above fails the test.
            default: FAIL() << "unexpected CSI final " << final;
        }
    }

    // The parameters are taken by value so that an empty list can become {0}. This makes "\x1b[m"
    // a full reset.
    void sgr(std::vector<unsigned> ps) {
        if (ps.empty()) ps.push_back(0);
        for (std::size_t k = 0; k < ps.size(); ++k) {
            const unsigned v = ps[k];
            // After 38 or 48, a 5 reads one index (38;5;n), and anything else reads three
            // components (38;2;r;g;b). k moves past the consumed values. For example 38;2;1;2;3
            // gives rgb(1,2,3) and leaves k on the 3.
            auto color = [&]() -> Color {
                if (ps[k + 1] == 5) {
                    k += 2;
                    return Color::indexed(static_cast<std::uint8_t>(ps[k]));
                }
                k += 4;
                return Color::rgb(static_cast<std::uint8_t>(ps[k - 2]), static_cast<std::uint8_t>(ps[k - 1]),
                                  static_cast<std::uint8_t>(ps[k]));
            };
            // Indexed by the SGR codes 1 to 9. Entry 0 is never used, because code 0 is handled
            // first.
            static const Modifier on[] = {
                Modifier::None,      Modifier::Bold,       Modifier::Dim,      Modifier::Italic, Modifier::Underlined,
                Modifier::SlowBlink, Modifier::RapidBlink, Modifier::Reversed, Modifier::Hidden, Modifier::CrossedOut};
            // Codes 30–37 and 40–47 select named colours 0–7, and 90–97 and 100–107 select 8–15.
            // Codes 22–29 clear their modifiers, with 22 clearing both bold and dim. Codes 39 and
            // 49 reset one colour, and any other code fails the test.
            if (v == 0) {
                fg_ = bg_ = Color::Reset;
                mod_ = Modifier::None;
            } else if (v <= 9)
                mod_ |= on[v];
            else if (v == 22)
                mod_ &= ~(Modifier::Bold | Modifier::Dim);
            else if (v == 23)
                mod_ &= ~Modifier::Italic;
            else if (v == 24)
                mod_ &= ~Modifier::Underlined;
            else if (v == 25)
                mod_ &= ~(Modifier::SlowBlink | Modifier::RapidBlink);
            else if (v == 27)
                mod_ &= ~Modifier::Reversed;
            else if (v == 28)
                mod_ &= ~Modifier::Hidden;
            else if (v == 29)
                mod_ &= ~Modifier::CrossedOut;
            else if (v >= 30 && v <= 37)
                fg_ = Color::named(static_cast<NamedColor>(v - 30));
            else if (v >= 90 && v <= 97)
                fg_ = Color::named(static_cast<NamedColor>(v - 90 + 8));
            else if (v >= 40 && v <= 47)
                bg_ = Color::named(static_cast<NamedColor>(v - 40));
            else if (v >= 100 && v <= 107)
                bg_ = Color::named(static_cast<NamedColor>(v - 100 + 8));
            else if (v == 39)
                fg_ = Color::Reset;
            else if (v == 49)
                bg_ = Color::Reset;
            else if (v == 38)
                fg_ = color();
            else if (v == 48)
                bg_ = color();
            else
                FAIL() << "unexpected SGR " << v;
        }
    }

    // fg_, bg_ and mod_ are the current pen. SGR changes them, and put copies them into every cell
    // it writes.
    Buffer grid_;
    Color fg_ = Color::Reset;
    Color bg_ = Color::Reset;
    Modifier mod_ = Modifier::None;
};

// Every visible cell of the model equals the buffer's, symbol and style.
inline void expect_same(const ScreenModel& m, const Buffer& b) {
    // The text is compared first. The loop then compares styles by content index, which assumes
    // both buffers have the same size.
    ASSERT_EQ(m.grid().to_lines(), b.to_lines());
    for (std::size_t i = 0; i < b.content().size(); ++i) {
        const Cell& want = b.content()[i];
        const CellShow show = b.show(i);
        if (show == CellShow::Hidden) continue;  // covered by the wide cluster before it
        const Cell& got = m.grid().content()[i];
        const bool blank = show == CellShow::Blank || want.symbol == " ";
        // On a blank cell only the background can be seen, so its foreground and modifiers are not
        // compared.
        if (blank && got.symbol == " " && want.bg == got.bg) continue;  // blank: fg/modifiers invisible
        const Position p = b.pos_of(i);
        EXPECT_EQ(got.fg, want.fg) << p.x << "," << p.y;
        EXPECT_EQ(got.bg, want.bg) << p.x << "," << p.y;
        EXPECT_EQ(got.modifier, want.modifier) << p.x << "," << p.y;
    }
}

}  // namespace quorral_utils::tui::testing_support
