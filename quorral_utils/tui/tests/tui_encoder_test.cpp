// The encoder writes through a pointer with its state in locals; these tests hold it to a
// plain encoding, written the straightforward way, byte for byte.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quorral_utils/tui/backend.hpp"
#include "quorral_utils/tui/unicode.hpp"

using namespace quorral_utils::tui;

namespace {

// The plain encoding: a parameter list built as a string, every decision spelled out.
class PlainEncoder {
public:
    // Each update is drawn in list order: move the cursor, switch style, then write the symbol or
    // one space, and advance the tracked column by the width written. A symbol is sent when it is
    // a single printable byte (0x20 or above, not DEL), or when it is multi-byte with positive
    // width and no C0, DEL or C1 byte. Anything else is written as one space of width 1.
    void draw(const std::vector<CellUpdate>& updates, std::string& out) {
        for (const auto& u : updates) {
            move_to({u.x, u.y}, out);
            style(*u.cell, out);
            const Symbol& sym = u.cell->symbol;
            // Width stays 1 for blanks, rejected symbols and single bytes. Only a sent multi-byte
            // symbol advances by its own width, so a width-2 symbol drawn at column 5 leaves the
            // tracked column at 7.
            std::uint16_t width = 1;
            bool sent = false;
            if (!u.blank && sym.size() == 1) {
                const auto c = static_cast<unsigned char>(sym.view()[0]);
                sent = c >= 0x20 && c != 0x7f;
            } else if (!u.blank && sym.size() > 1) {
                sent = sym.width() > 0;
                for (std::size_t i = 0; i < sym.size(); ++i) {
                    const auto c = static_cast<unsigned char>(sym.view()[i]);
                    if (c < 0x20 || c == 0x7f) sent = false;
                    // In UTF-8, 0xC2 followed by 0x80..0x9F encodes a C1 control, which is
                    // refused. 0xC2 0xA0 is above that range and passes.
                    if (c == 0xC2 && i + 1 < sym.size() && static_cast<unsigned char>(sym.view()[i + 1]) < 0xA0)
                        sent = false;
                }
                if (sent) width = sym.width();
            }
            out += sent ? std::string(sym.view()) : std::string(" ");
            // Drawing near column 0xFFFF must not wrap the tracked column back toward zero. The
            // session test places cells in the last columns to cover this.
            cursor_->x = sat_add(cursor_->x, width);
            // The flag is set even when the symbol was replaced by a space, as long as its text
            // has uncertain width. The next move_to then writes the column again.
            if (!u.blank && sym.size() > 1 && unicode::uncertain_width(sym.view())) column_unknown_ = true;
        }
        // Each draw ends at default style, so the next draw's first style change is computed from
        // the default the terminal has after this reset. The reset is written only when some
        // attribute differs from default.
        if (fg_ != Color::Reset || bg_ != Color::Reset || mod_ != Modifier::None) out += "\x1b[0m";
        fg_ = bg_ = Color::Reset;
        mod_ = Modifier::None;
    }

    // Chooses the shortest of three moves. It writes nothing when the cursor is already there, a
    // cursor-forward by the gap when moving right on the same row, and otherwise an absolute
    // 1-based row;column move. From (3,2) to (10,2) it writes ESC[7C; from (3,2) to (1,2) it
    // writes ESC[3;2H.
    void move_to(Position p, std::string& out) {
        // After a symbol of uncertain width the terminal's column may differ from the tracked one.
        // A same-row target therefore gets an absolute column (ESC[nG) even if the tracked cursor
        // equals it. For another row the tracked cursor is dropped, which forces the full move
        // below.
        if (column_unknown_) {
            column_unknown_ = false;
            if (cursor_ && cursor_->y == p.y) {
                out += "\x1b[" + std::to_string(p.x + 1) + "G";
                cursor_ = p;
                return;
            }
            cursor_.reset();
        }
        // An empty optional never equals a position, so the first move after construction or
        // invalidate is always absolute.
        if (cursor_ == p) return;
        if (cursor_ && cursor_->y == p.y && p.x > cursor_->x)
            out += "\x1b[" + std::to_string(p.x - cursor_->x) + "C";
        else
            out += "\x1b[" + std::to_string(p.y + 1) + ";" + std::to_string(p.x + 1) + "H";
        cursor_ = p;
    }

    // Forgets the cursor so that the next move is absolute. The column flag is cleared too,
    // because that absolute move already sets both coordinates.
    void invalidate() {
        cursor_.reset();
        column_unknown_ = false;
    }

private:
    // Parameters are joined with ';', so the first one gets no leading separator.
    static void param(std::string& params, const std::string& p) {
        if (!params.empty()) params += ';';
        params += p;
    }
    // Maps a colour to its SGR parameter. Named indices 0..7 map to 30..37 or 40..47, and 8..15
    // map to 90..97 or 100..107; index 14 as foreground gives 90 + 14 % 8 = 96. Indexed colours
    // become 38;5;n or 48;5;n, and RGB becomes 38;2;r;g;b or 48;2;r;g;b.
    static std::string color(Color c, bool fg) {
        switch (c.kind) {
            case Color::Kind::Reset: return fg ? "39" : "49";
            case Color::Kind::Named:
                return std::to_string((c.index() < 8 ? (fg ? 30 : 40) : (fg ? 90 : 100)) + c.index() % 8);
            case Color::Kind::Indexed: return (fg ? "38;5;" : "48;5;") + std::to_string(c.index());
            case Color::Kind::Rgb:
                return (fg ? "38;2;" : "48;2;") + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
                       std::to_string(c.b);
        }
        return "";
    }
    // Writes one SGR sequence holding only what changed, in a fixed order. First come the shared
    // end codes 22 and 25, then the single end codes 23, 24, 27, 28 and 29, then set codes 1 to 9,
    // then foreground and background. Going from Bold|Dim to Dim gives 22;2: 22 clears both, so
    // Dim is set again.
    void style(const Cell& c, std::string& out) {
        if (c.modifier == mod_ && c.fg == fg_ && c.bg == bg_) return;
        std::string params;
        const auto had = [&](Modifier m) { return (mod_ & m) != Modifier::None; };
        const auto has = [&](Modifier m) { return (c.modifier & m) != Modifier::None; };
        // Code 22 clears bold and dim together, and 25 clears both blinks. Losing either member of
        // a pair therefore ends both, and the loop below reapplies the member that is still
        // wanted.
        const bool end_intensity =
            (had(Modifier::Bold) && !has(Modifier::Bold)) || (had(Modifier::Dim) && !has(Modifier::Dim));
        const bool end_blink = (had(Modifier::SlowBlink) && !has(Modifier::SlowBlink)) ||
                               (had(Modifier::RapidBlink) && !has(Modifier::RapidBlink));
        if (end_intensity) param(params, "22");
        if (end_blink) param(params, "25");
        const std::pair<Modifier, const char*> off[] = {{Modifier::Italic, "23"},
                                                        {Modifier::Underlined, "24"},
                                                        {Modifier::Reversed, "27"},
                                                        {Modifier::Hidden, "28"},
                                                        {Modifier::CrossedOut, "29"}};
        for (const auto& [m, code] : off)
            if (had(m) && !has(m)) param(params, code);
        const Modifier all[] = {Modifier::Bold,       Modifier::Dim,       Modifier::Italic,
                                Modifier::Underlined, Modifier::SlowBlink, Modifier::RapidBlink,
                                Modifier::Reversed,   Modifier::Hidden,    Modifier::CrossedOut};
        // The code written for all[i] is i + 1, so the array must stay in the order of SGR codes 1
        // to 9.
        for (int i = 0; i < 9; ++i) {
            const Modifier m = all[i];
            // A set code is written for a modifier that is newly added, or for one that a shared
            // end code in this same sequence has just cleared.
            const bool reapplied = ((m == Modifier::Bold || m == Modifier::Dim) && end_intensity) ||
                                   ((m == Modifier::SlowBlink || m == Modifier::RapidBlink) && end_blink);
            if (has(m) && (!had(m) || reapplied)) param(params, std::to_string(i + 1));
        }
        if (c.fg != fg_) param(params, color(c.fg, true));
        if (c.bg != bg_) param(params, color(c.bg, false));
        out += "\x1b[" + params + "m";
        fg_ = c.fg;
        bg_ = c.bg;
        mod_ = c.modifier;
    }

    // Where the encoder believes the cursor is. It is empty when unknown: at construction, after
    // invalidate, or after an uncertain-width symbol followed by a move to another row.
    std::optional<Position> cursor_;
    // Set by a symbol of uncertain width and consumed by the next move_to.
    bool column_unknown_ = false;
    // The style the terminal is assumed to have. It is default at construction and again after
    // each draw.
    Color fg_ = Color::Reset;
    Color bg_ = Color::Reset;
    Modifier mod_ = Modifier::None;
};

// Five kinds with equal odds. Case 3 always gives black RGB, so consecutive styled cells often
// share a colour and zero components appear.
Color random_color(std::mt19937& rng) {
    switch (rng() % 5) {
        case 0: return Color::Reset;
        case 1: return Color::named(static_cast<NamedColor>(rng() % 16));
        case 2: return Color::indexed(static_cast<std::uint8_t>(rng() % 256));
        case 3: return Color::rgb(0, 0, 0);  // a run of the same colour, and zeros
        default:
            return Color::rgb(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                              static_cast<std::uint8_t>(rng()));
    }
}

// Picks one of the listed symbols, a continuation cell, or "ab" with an explicit width of 0, 1 or
// 2. A third of the cells get a random style; the rest keep the default style.
Cell random_cell(std::mt19937& rng) {
    // Narrow, wide, ambiguous, emoji and flag sequences, marks without width, replacement,
    // continuation halves and symbols carrying control bytes (C0, DEL, C1, an escape sequence).
    static const std::vector<std::string> symbols = {
        "a",        "Z",        " ",           "~",           "\x01", "\x7f",     "\x1b",
        "─",        "│",        "╭",           "é",           "日",   "本",       "±",
        "①",        "⚠️",   "👩‍💻", "🇩🇪",          "✓",    "\xCC\x81", "\xEF\xBF\xBD",
        "\xC2\x9B", "\xC2\xA0", "a\x1b[31m",   "\xE2\x80\x8B"};
    Cell c;
    // The two picks past the end of the list select the continuation case and the measured-width
    // case.
    const std::size_t pick = rng() % (symbols.size() + 2);
    if (pick == symbols.size())
        c.symbol.make_continuation();
    else if (pick == symbols.size() + 1)
        c.symbol.assign("ab", static_cast<std::uint16_t>(rng() % 3));  // a width the writer measured
    else
        c.symbol.assign(symbols[pick]);
    // Runs of one style, as screens have, with changes in between.
    if (rng() % 3 == 0) {
        c.fg = random_color(rng);
        c.bg = random_color(rng);
        c.modifier = static_cast<Modifier>(rng() % 512);
    }
    return c;
}

}  // namespace

// Random update lists (runs along a row, jumps, moves back, far corners where the column
// saturates), draws and cursor moves in any order, with the state carried between calls.
TEST(AnsiEncoder, MatchesThePlainEncodingOnRandomFrames) {
    // A fixed seed replays the same frames on every run, and the assertion message names the
    // session and step that differ.
    std::mt19937 rng(20261213);
    for (int session = 0; session < 60; ++session) {
        // Both encoders start fresh for each session, and their state carries across all 40 steps.
        // Cursor and style tracking is therefore compared across calls, not only within one draw.
        AnsiEncoder fast;
        PlainEncoder plain;
        Cell style_run;
        for (int step = 0; step < 40; ++step) {
            const unsigned action = rng() % 10;
            std::string a, b;
            if (action == 0) {
                // A third of the coordinates lie within three of 0xFFFF. There the 1-based value
                // written, p.x + 1, reaches 65536.
                const Position p{static_cast<std::uint16_t>(rng() % 3 == 0 ? 0xFFFF - rng() % 3 : rng() % 90),
                                 static_cast<std::uint16_t>(rng() % 3 == 0 ? 0xFFFF - rng() % 3 : rng() % 40)};
                fast.move_to(p, a);
                plain.move_to(p, b);
            } else if (action == 1) {
                fast.invalidate();
                plain.invalidate();
            } else {
                std::vector<Cell> cells;
                std::vector<CellUpdate> updates;
                const std::size_t n = rng() % 8 == 0 ? 2000 + rng() % 2000 : rng() % 300;  // some fill several chunks
                cells.reserve(n);
                std::uint16_t x = static_cast<std::uint16_t>(rng() % 80);
                std::uint16_t y = static_cast<std::uint16_t>(rng() % 30);
                // Three cells in four take the current run's style. The fourth keeps its own
                // random or default style and starts a new run.
                for (std::size_t i = 0; i < n; ++i) {
                    Cell c = random_cell(rng);
                    if (rng() % 4 != 0) {
                        c.fg = style_run.fg;
                        c.bg = style_run.bg;
                        c.modifier = style_run.modifier;
                    } else {
                        style_run = c;
                    }
                    cells.push_back(c);
                    // The position moves before the update is recorded, so even the first update
                    // is past the random start. The uint16 cast lets x wrap: 0xFFFF + 1 becomes 0.
                    switch (rng() % 12) {
                        case 0: x = static_cast<std::uint16_t>(x + 1 + rng() % 20); break;  // a gap
                        case 1: x = static_cast<std::uint16_t>(rng() % 80); break;          // anywhere on the row
                        case 2: y = static_cast<std::uint16_t>(rng() % 30); break;          // another row
                        case 3: x = static_cast<std::uint16_t>(0xFFFF - rng() % 4); break;  // the last columns
                        default: x = static_cast<std::uint16_t>(x + 1); break;              // the next cell
                    }
                    // One update in seven is marked blank, so it draws a space whatever the cell
                    // holds.
                    updates.push_back({x, y, nullptr, rng() % 7 == 0});
                }
                // Pointers are attached only after the vector is complete, so growth of cells
                // cannot leave an update pointing at a moved cell.
                for (std::size_t i = 0; i < n; ++i) updates[i].cell = &cells[i];
                fast.draw(updates, a);
                plain.draw(updates, b);
            }
            // ASSERT stops at the first difference, since every later step would start from
            // differing state.
            ASSERT_EQ(a, b) << "session " << session << " step " << step;
        }
    }
}

// The sequences of a style change, for the transitions where the order and the shared
// end codes (22 ends bold and dim, 25 both blinks) matter: two cells, the second restyled.
TEST(AnsiEncoder, StyleChangesNameOnlyWhatChanged) {
    struct Case {
        Modifier from_mod;
        Color from_fg;
        Modifier to_mod;
        Color to_fg;
        Color to_bg;
        const char* bytes;
    };
    // In the third case 25 comes first, then 23 for italic, then 6 to set RapidBlink. The first
    // cell's 3;5 shows that set codes follow code order. The last case ends at default style, so
    // no trailing reset is written.
    const Case cases[] = {
        {Modifier::None, Color::Reset, Modifier::Bold, Color::Reset, Color::Reset, "\x1b[1;1Ha\x1b[1mb\x1b[0m"},
        {Modifier::Bold | Modifier::Dim, Color::Reset, Modifier::Dim, Color::Reset, Color::Reset,
         "\x1b[1;1H\x1b[1;2ma\x1b[22;2mb\x1b[0m"},
        {Modifier::SlowBlink | Modifier::Italic, Color::Reset, Modifier::RapidBlink, Color::Reset, Color::Reset,
         "\x1b[1;1H\x1b[3;5ma\x1b[25;23;6mb\x1b[0m"},
        {Modifier::None, Color::Red, Modifier::None, Color::LightCyan, Color::Gray,
         "\x1b[1;1H\x1b[31ma\x1b[96;47mb\x1b[0m"},
        {Modifier::Reversed, Color::Reset, Modifier::CrossedOut, Color::indexed(255), Color::rgb(0, 10, 200),
         "\x1b[1;1H\x1b[7ma\x1b[27;9;38;5;255;48;2;0;10;200mb\x1b[0m"},
        {Modifier::Underlined | Modifier::Hidden, Color::Blue, Modifier::None, Color::Reset, Color::Reset,
         "\x1b[1;1H\x1b[4;8;34ma\x1b[24;28;39mb"},
    };
    for (const Case& c : cases) {
        Cell from;
        from.symbol = "a";
        from.modifier = c.from_mod;
        from.fg = c.from_fg;
        Cell to;
        to.symbol = "b";
        to.modifier = c.to_mod;
        to.fg = c.to_fg;
        to.bg = c.to_bg;
        AnsiEncoder enc;
        std::string out;
        // The two cells are adjacent on row 0. The first move is absolute (ESC[1;1H), and the
        // second needs no bytes because drawing "a" advanced the tracked column to 1.
        enc.draw({{0, 0, &from}, {1, 0, &to}}, out);
        EXPECT_EQ(out, c.bytes);
    }
}
