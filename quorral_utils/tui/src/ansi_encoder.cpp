// The escape-sequence encoder. A full repaint sends every cell of the screen, so the
// common cell (a printable byte, cursor already there, style unchanged) costs a few
// compares and one byte; sequences are written through a pointer into a stack chunk that
// is appended to the output when nearly full, with the state kept in locals so that the
// byte stores do not force it back to memory.
#include <array>
#include <cstring>
#include <type_traits>

#include "quorral_utils/tui/backend.hpp"
#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui {
namespace {

constexpr std::size_t kChunk = 8192;
// More than one cell can write: a move (14), a style change (under 80), a symbol (14).
constexpr std::size_t kMaxCell = 192;

// Decimal forms of 0..255, padded to four bytes so that one copy writes any of them.
struct Decimal {
    char text[4];
    std::uint8_t size;
};
constexpr std::array<Decimal, 256> kDecimals = [] {
    std::array<Decimal, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        Decimal& d = t[v];
        if (v >= 100) d.text[d.size++] = static_cast<char>('0' + v / 100);
        if (v >= 10) d.text[d.size++] = static_cast<char>('0' + v / 10 % 10);
        d.text[d.size++] = static_cast<char>('0' + v % 10);
    }
    return t;
}();

// Writes v in decimal; may store up to four bytes past the digits (inside the margin).
inline char* put_uint(char* w, unsigned v) {
    if (v < 256) {
        const Decimal& d = kDecimals[v];
        std::memcpy(w, d.text, 4);
        return w + d.size;
    }
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0) *w++ = tmp[--n];
    return w;
}

template <std::size_t N>
inline char* put(char* w, const char (&s)[N]) {
    std::memcpy(w, s, N - 1);
    return w + (N - 1);
}

// Writes ";<param>" for each SGR parameter; the caller turns the first ';' into '['.
inline char* put_param(char* w, unsigned v) {
    *w++ = ';';
    return put_uint(w, v);
}

// Selects `c` as foreground (base 30) or background (base 40).
char* put_color(char* w, Color c, bool fg) {
    switch (c.kind) {
        case Color::Kind::Reset: return put_param(w, fg ? 39 : 49);
        case Color::Kind::Named: {
            const unsigned n = c.index();
            return put_param(w, (n < 8 ? (fg ? 30 : 40) : (fg ? 90 : 100)) + n % 8);
        }
        case Color::Kind::Indexed: w = fg ? put(w, ";38;5") : put(w, ";48;5"); return put_param(w, c.index());
        case Color::Kind::Rgb:
            w = fg ? put(w, ";38;2") : put(w, ";48;2");
            w = put_param(w, c.r);
            w = put_param(w, c.g);
            return put_param(w, c.b);
    }
    return w;
}

// The SGR sequence that turns the style (fg, bg, mod) into the cell's; something differs.
char* put_style(char* w, Color fg, Color bg, Modifier mod, const Cell& c) {
    *w++ = '\x1b';
    char* const open = w;
    if (c.modifier != mod) {
        const Modifier removed = mod & ~c.modifier;
        Modifier added = c.modifier & ~mod;
        if ((removed & (Modifier::Bold | Modifier::Dim)) != Modifier::None) {
            w = put_param(w, 22);  // ends both bold and dim
            added |= c.modifier & (Modifier::Bold | Modifier::Dim);
        }
        if ((removed & (Modifier::SlowBlink | Modifier::RapidBlink)) != Modifier::None) {
            w = put_param(w, 25);  // ends both blinks
            added |= c.modifier & (Modifier::SlowBlink | Modifier::RapidBlink);
        }
        if (contains(removed, Modifier::Italic)) w = put_param(w, 23);
        if (contains(removed, Modifier::Underlined)) w = put_param(w, 24);
        if (contains(removed, Modifier::Reversed)) w = put_param(w, 27);
        if (contains(removed, Modifier::Hidden)) w = put_param(w, 28);
        if (contains(removed, Modifier::CrossedOut)) w = put_param(w, 29);
        // Bit i of the modifiers is switched on by SGR i + 1.
        for (unsigned bits = static_cast<std::uint16_t>(added), code = 1; bits != 0; bits >>= 1, ++code)
            if (bits & 1u) w = put_param(w, code);
    }
    if (c.fg != fg) w = put_color(w, c.fg, true);
    if (c.bg != bg) w = put_color(w, c.bg, false);
    // Modifier bits past the known ones differ without a parameter: an empty list.
    if (w == open)
        *w++ = '[';
    else
        *open = '[';
    *w++ = 'm';
    return w;
}

// The cursor move from where it is (when known) to p: a column on the same row when the
// column is in doubt, forward on the same row, else absolute.
char* put_move(char* w, bool known, bool column_unknown, Position from, Position p) {
    w = put(w, "\x1b[");
    if (column_unknown && known && from.y == p.y) {
        w = put_uint(w, p.x + 1u);
        *w++ = 'G';
    } else if (known && !column_unknown && from.y == p.y && p.x > from.x) {
        w = put_uint(w, p.x - from.x);
        *w++ = 'C';
    } else {
        w = put_uint(w, p.y + 1u);
        *w++ = ';';
        w = put_uint(w, p.x + 1u);
        *w++ = 'H';
    }
    return w;
}

constexpr std::uint64_t kNowhere = std::uint64_t{1} << 32;  // no position packs to this
inline std::uint64_t packed(std::uint16_t x, std::uint16_t y) { return std::uint64_t{y} << 16 | x; }
inline std::uint64_t colors_of(Color fg, Color bg) {
    static_assert(sizeof(Color) == 4 && std::has_unique_object_representations_v<Color>);
    std::uint32_t f = 0;
    std::uint32_t b = 0;
    std::memcpy(&f, &fg, 4);
    std::memcpy(&b, &bg, 4);
    return std::uint64_t{f} << 32 | b;
}

// Sent as it is only without control bytes (C0, DEL, C1) that could start a sequence.
bool safe_bytes(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
    }
    return true;
}

}  // namespace

const AnsiEncoder::SymbolInfo& AnsiEncoder::symbol_info(const Symbol& s) {
    if (!(s == checked_)) {
        checked_ = s;
        checked_info_.safe = s.width() > 0 && safe_bytes(s.view());
        checked_info_.uncertain = unicode::uncertain_width(s.view());
    }
    return checked_info_;
}

void AnsiEncoder::move_to(Position p, std::string& out) {
    if (has_cursor_ && !column_unknown_ && cursor_ == p) return;
    char seq[32];
    char* end = put_move(seq, has_cursor_, column_unknown_, cursor_, p);
    out.append(seq, static_cast<std::size_t>(end - seq));
    has_cursor_ = true;
    column_unknown_ = false;
    cursor_ = p;
}

void AnsiEncoder::draw(const std::vector<CellUpdate>& updates, std::string& out) {
    char chunk[kChunk];
    char* w = chunk;
    char* const limit = chunk + kChunk - kMaxCell;
    bool known = has_cursor_;
    bool column_unknown = column_unknown_;
    Position at = cursor_;
    Color fg = fg_;
    Color bg = bg_;
    Modifier mod = mod_;
    // Where a cell must be to need no move, and the colours, each as one word: the common
    // cell costs two compares instead of a dozen.
    std::uint64_t expect = known && !column_unknown ? packed(at.x, at.y) : kNowhere;
    std::uint64_t colors = colors_of(fg, bg);
    for (const CellUpdate& u : updates) {
        if (w > limit) {
            out.append(chunk, static_cast<std::size_t>(w - chunk));
            w = chunk;
        }
        if (packed(u.x, u.y) != expect) {
            w = put_move(w, known, column_unknown, at, {u.x, u.y});
            known = true;
            column_unknown = false;
            at = {u.x, u.y};
        }
        const Cell& c = *u.cell;
        if (colors_of(c.fg, c.bg) != colors || c.modifier != mod) {
            w = put_style(w, fg, bg, mod, c);
            fg = c.fg;
            bg = c.bg;
            mod = c.modifier;
            colors = colors_of(fg, bg);
        }
        const Symbol& sym = c.symbol;
        if (sym.size() == 1 && !u.blank) {
            // A lone byte: printable ones as they are, control bytes as a blank.
            const auto b = static_cast<unsigned char>(sym.data()[0]);
            *w++ = b >= 0x20 && b != 0x7f ? static_cast<char>(b) : ' ';
            at.x = sat_add(at.x, 1);
            expect = packed(at.x, at.y);
            continue;
        }
        if (u.blank || sym.size() == 0) {
            *w++ = ' ';
            at.x = sat_add(at.x, 1);
            expect = packed(at.x, at.y);
            continue;
        }
        const SymbolInfo& info = symbol_info(sym);
        if (info.safe) {
            std::memcpy(w, sym.data(), Symbol::kCapacity);
            w += sym.size();
            at.x = sat_add(at.x, sym.width());
        } else {
            *w++ = ' ';
            at.x = sat_add(at.x, 1);
        }
        expect = packed(at.x, at.y);
        // The next cell is reached by naming its column (see column_unknown_).
        if (info.uncertain) {
            column_unknown = true;
            expect = kNowhere;
        }
    }
    out.append(chunk, static_cast<std::size_t>(w - chunk));
    has_cursor_ = known;
    column_unknown_ = column_unknown;
    cursor_ = at;
    if (fg != Color::Reset || bg != Color::Reset || mod != Modifier::None) out += ansi::kResetStyle;
    fg_ = bg_ = Color::Reset;
    mod_ = Modifier::None;
}

}  // namespace quorral_utils::tui
