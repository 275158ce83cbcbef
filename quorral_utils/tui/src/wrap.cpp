/*
 * Splits styled text into rows no wider than a given width. styled_graphemes flattens a Line into
 * graphemes, each with its merged style, display width and byte offset within the line's joined
 * span contents. word_wrap runs a fresh WordWrapper over each source line and then stamps the new
 * rows with alignment and source line index. truncate_lines keeps one row per source line, cut at
 * the width. WordWrapper holds the current word and the white space before it, moves them into the
 * pending row when a word ends or an empty row overflows, and emits the row once the next grapheme
 * would pass the width.
 */
#include "quorral_utils/tui/wrap.hpp"

#include <deque>

#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui {
namespace {

struct Piece {
    StyledGrapheme g;
    bool space;
};

// Word wrapping of one source line. Words are kept whole where they fit; white space
// between words sits in `pending_ws` until the next word shows whether it ends a row.
class WordWrapper {
public:
    WordWrapper(std::uint16_t max, bool trim, std::vector<WrappedLine>& out) : max_(max), trim_(trim), out_(out) {}

    void run(const std::vector<StyledGrapheme>& line) {
        for (const auto& g : line) step({g, unicode::is_whitespace(g.symbol)});
        finish();
    }

private:
    void step(const Piece& p) {
        const std::uint16_t w = p.g.width;
        // A grapheme wider than the whole row is dropped, since no row could hold it.
        if (w > max_) return;
        // A word ends at the first white space after a non-space grapheme.
        const bool word_found = non_ws_prev_ && p.space;
        const bool empty_line = pending_line_.empty();
        // On an empty row, an overlong word or run of white space is committed so it can be
        // broken. Without trimming, leading white space also counts toward that overflow.
        const bool trimmed_overflow = empty_line && trim_ && word_width_ + w > max_;
        const bool ws_overflow = empty_line && trim_ && ws_width_ + w > max_;
        const bool untrimmed_overflow = empty_line && !trim_ && word_width_ + ws_width_ + w > max_;
        if (word_found || trimmed_overflow || ws_overflow || untrimmed_overflow) {
            // With trimming, white space before the first word of a row is dropped instead of
            // committed.
            if (!pending_line_.empty() || !trim_) {
                for (auto& s : pending_ws_) pending_line_.push_back(s.g);
                line_width_ += ws_width_;
            }
            for (auto& s : pending_word_) pending_line_.push_back(s);
            line_width_ += word_width_;
            pending_word_.clear();
            pending_ws_.clear();
            ws_width_ = 0;
            word_width_ = 0;
        }
        const bool line_full = line_width_ >= max_;
        // Written as "would pass the edge" so that a wide cluster cannot push a row past the width.
        const bool word_overflow = w > 0 && line_width_ + ws_width_ + word_width_ + w > max_;
        if (line_full || word_overflow) {
            std::uint16_t remaining = sat_sub(max_, line_width_);
            emit(std::move(pending_line_), line_width_);
            pending_line_.clear();
            line_width_ = 0;
            // White space that still fits on the finished row is swallowed by the break.
            while (!pending_ws_.empty()) {
                const std::uint16_t fw = pending_ws_.front().g.width;
                if (fw > remaining) break;
                ws_width_ = static_cast<std::uint16_t>(ws_width_ - fw);
                remaining = static_cast<std::uint16_t>(remaining - fw);
                pending_ws_.pop_front();
            }
            // The white space that caused the break is swallowed. With max 5, "hello world"
            // commits "hello" at the space, the row is full, "hello" is emitted, the space is not
            // kept, and finish emits "world".
            if (p.space && pending_ws_.empty()) return;
        }
        if (p.space) {
            ws_width_ = static_cast<std::uint16_t>(ws_width_ + w);
            pending_ws_.push_back(p);
        } else {
            word_width_ = static_cast<std::uint16_t>(word_width_ + w);
            pending_word_.push_back(p.g);
        }
        non_ws_prev_ = !p.space;
    }

    void finish() {
        // White space left alone on an empty row first produces an empty row; with trimming, that
        // white space is then dropped.
        if (pending_line_.empty() && pending_word_.empty() && !pending_ws_.empty()) emit({}, 0);
        if (!pending_line_.empty() || !trim_) {
            for (auto& s : pending_ws_) pending_line_.push_back(s.g);
            line_width_ += ws_width_;
        }
        for (auto& s : pending_word_) pending_line_.push_back(s);
        line_width_ += word_width_;
        if (!pending_line_.empty()) emit(std::move(pending_line_), line_width_);
        // Every source line yields at least one row, so an empty line still takes a row.
        if (emitted_ == 0) emit({}, 0);
    }

    void emit(std::vector<StyledGrapheme> row, std::uint16_t width) {
        // word_wrap sets the row's real alignment and source line after the wrapper returns.
        out_.push_back({std::move(row), width, Alignment::Left, 0});
        ++emitted_;
    }

    std::uint16_t max_;
    bool trim_;
    std::vector<WrappedLine>& out_;
    std::vector<StyledGrapheme> pending_line_;
    std::vector<StyledGrapheme> pending_word_;
    std::deque<Piece> pending_ws_;
    std::uint16_t line_width_ = 0;
    std::uint16_t word_width_ = 0;
    std::uint16_t ws_width_ = 0;
    bool non_ws_prev_ = false;
    std::size_t emitted_ = 0;
};

}  // namespace

std::vector<StyledGrapheme> styled_graphemes(const Line& line, const Style& base) {
    std::vector<StyledGrapheme> out;
    std::size_t bytes = 0;
    for (const auto& span : line.spans) bytes += span.content.size();
    // One slot per byte is an upper bound, since every grapheme takes at least one byte.
    out.reserve(bytes);
    const Style line_style = base.patch(line.style);
    // Span byte lengths accumulate so each grapheme's offset counts from the start of the whole
    // line, not from its span.
    std::uint32_t offset = 0;
    for (const auto& span : line.spans) {
        const Style s = line_style.patch(span.style);
        unicode::for_each_grapheme(span.content, [&](std::string_view g, std::uint16_t w, std::size_t at) {
            out.push_back({g, s, w, offset + static_cast<std::uint32_t>(at)});
        });
        offset += static_cast<std::uint32_t>(span.content.size());
    }
    return out;
}

std::vector<WrappedLine> word_wrap(const Text& text, std::uint16_t width, bool trim, Alignment default_alignment,
                                   std::size_t max_rows) {
    std::vector<WrappedLine> out;
    // A zero width gives no rows at all, whereas any positive width gives at least one row per
    // source line.
    if (width == 0) return out;
    // max_rows is checked only between source lines, so the last line wrapped can take the result
    // past it.
    for (std::size_t i = 0; i < text.lines.size() && out.size() < max_rows; ++i) {
        const Line& line = text.lines[i];
        const std::size_t first = out.size();
        WordWrapper(width, trim, out).run(styled_graphemes(line, text.style));
        const Alignment a = line.alignment.value_or(text.alignment.value_or(default_alignment));
        for (std::size_t k = first; k < out.size(); ++k) {
            out[k].alignment = a;
            out[k].source_line = static_cast<std::uint32_t>(i);
        }
    }
    return out;
}

std::vector<WrappedLine> truncate_lines(const Text& text, std::uint16_t width, Alignment default_alignment) {
    std::vector<WrappedLine> out;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        const Line& line = text.lines[i];
        WrappedLine row;
        row.alignment = line.alignment.value_or(text.alignment.value_or(default_alignment));
        row.source_line = static_cast<std::uint32_t>(i);
        for (const auto& g : styled_graphemes(line, text.style)) {
            // A grapheme wider than the row is skipped; the first one that would pass the edge
            // ends the row.
            if (g.width > width) continue;
            if (row.width + g.width > width) break;
            row.width = static_cast<std::uint16_t>(row.width + g.width);
            row.graphemes.push_back(g);
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::size_t wrapped_line_count(const Text& text, std::uint16_t width, bool trim) {
    return word_wrap(text, width, trim).size();
}

std::vector<std::string> wrap_plain(std::string_view text, std::uint16_t width, bool trim) {
    const Text t(text);
    std::vector<std::string> rows;
    for (const auto& row : word_wrap(t, width, trim)) {
        std::string s;
        for (const auto& g : row.graphemes) s += g.symbol;
        rows.push_back(std::move(s));
    }
    return rows;
}

}  // namespace quorral_utils::tui
