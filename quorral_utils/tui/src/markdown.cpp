// Markdown to styled lines: cmark-gfm parses, a small converter walks the tree, and
// wrap_spans re-wraps every converted line to the width.
#include "quorral_utils/tui/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <string>

#include "quorral_utils/tui/unicode.hpp"

namespace quorral_utils::tui::markdown {

// ---- wrapping ---------------------------------------------------------------------

std::vector<Line> wrap_spans(const std::vector<Span>& spans, std::uint16_t width) {
    // Greedy word wrap that keeps each word's span style. Words are split at ASCII spaces and
    // measured in characters, not display columns. A single space joins two words on a row and
    // travels in the later word's span. A width of 0 means no wrapping: all spans go on one line.
    if (width == 0) return {Line(spans)};
    std::vector<Line> out;
    std::vector<Span> current;
    std::size_t line_width = 0;
    // Closes the row being built; current is cleared after the move so it can be reused.
    auto finish = [&] {
        out.emplace_back(std::move(current));
        current.clear();
        line_width = 0;
    };
    // The first n characters of s, cut on a character boundary.
    auto take_chars = [](std::string_view s, std::size_t n) { return s.substr(0, unicode::char_to_byte(s, n)); };

    for (const Span& span : spans) {
        std::string_view rest = span.content;
        while (!rest.empty()) {
            // Runs of spaces produce empty words that are skipped, so spacing collapses to one
            // blank and leading and trailing spaces vanish. No-break spaces are not ' ' and stay
            // inside words.
            auto space = rest.find(' ');
            std::string_view word = rest.substr(0, space);
            rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
            if (word.empty()) continue;
            std::size_t n = unicode::char_count(word);
            std::size_t gap = current.empty() ? 0 : 1;
            // The word fits with its gap: width 10, a row at 6 and a word of 3 give 6 + 1 + 3 =
            // 10.
            if (line_width + gap + n <= width) {
                current.emplace_back((gap ? " " : "") + std::string(word), span.style);
                line_width += gap + n;
                continue;
            }
            // The word is too long for this row but not for a row of its own.
            if (n <= width) {
                finish();
                current.emplace_back(std::string(word), span.style);
                line_width = n;
                continue;
            }
            // A word longer than the width: fill the current line, then cut the rest.
            if (!current.empty()) {
                // Room after the joining space: width 10 and a row at 6 take k = 3 characters.
                // With exactly one column left only the space would fit, so nothing is added and
                // the row is closed.
                if (width > line_width + 1) {
                    std::size_t k = width - line_width - 1;
                    current.emplace_back(" " + std::string(take_chars(word, k)), span.style);
                    word.remove_prefix(unicode::char_to_byte(word, k));
                    n -= k;
                }
                finish();
            }
            // Whole-width pieces become rows of their own. A 25-character word at width 10 on an
            // empty row gives two rows of 10 and leaves 5 to start the next.
            while (n > width) {
                std::string_view piece = take_chars(word, width);
                out.emplace_back(std::vector<Span>{Span(std::string(piece), span.style)});
                word.remove_prefix(piece.size());
                n -= width;
            }
            if (n > 0) {
                current.emplace_back(std::string(word), span.style);
                line_width = n;
            }
        }
    }
    if (!current.empty()) finish();
    // The result always holds at least one line, even for empty or all-space input.
    if (out.empty()) out.emplace_back();
    return out;
}

// ---- conversion -----------------------------------------------------------------------

namespace {

// Indentation the converter adds is made of no-break spaces, so wrapping keeps it.
constexpr std::string_view kIndent = "\xC2\xA0\xC2\xA0";
// One no-break space, used for quote bars, list padding and code blanks.
constexpr std::string_view kNbsp = "\xC2\xA0";

// These styles are patched onto the surrounding one. kQuote also tags quote bars, since blank
// lines keep exactly the prefixes whose style equals it.
const Style kHeading = Style{}.with_fg(Color::Cyan).add(Modifier::Bold);
const Style kCode = Style{}.with_fg(Color::Yellow);
const Style kCodeBlock = Style{}.with_fg(Color::Gray);
const Style kQuote = Style{}.with_fg(Color::Gray).add(Modifier::Italic);
const Style kMarker = Style{}.with_fg(Color::Blue);
const Style kLink = Style{}.with_fg(Color::Blue).add(Modifier::Underlined);
const Style kDim = Style{}.with_fg(Color::DarkGray);

// Lets unique_ptr release the parser and the tree through cmark's own free functions.
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};

// A null type string from cmark becomes an empty name.
std::string type_name(cmark_node* node) {
    const char* s = cmark_node_get_type_string(node);
    return s ? s : "";
}

// A node without literal text reads as empty.
std::string literal(cmark_node* node) {
    const char* s = cmark_node_get_literal(node);
    return s ? s : "";
}

// What wrapping keeps of a converted line: its leading prefix spans (quote bars, list
// markers, code indentation) stay in front, the continuation prefix goes in front of every
// wrapped row after the first, and preformatted text (code) is cut by columns, not words.
struct LineInfo {
    // How many of the line's leading spans are prefix.
    std::size_t prefix_spans = 0;
    // Spans put in front of each wrapped row after the first.
    std::vector<Span> continuation;
    bool preformatted = false;
};

// Walks the parsed tree depth first and builds one Line per output row, keeping info_ in step with
// lines_. prefixes_ holds the quote bars and list padding that every new line starts with, and
// base_ holds the styles laid under every span pushed inside a quote. pending_marker_ is the list
// marker that the next started line takes. run moves the results out, so each Converter serves one
// document.
class Converter {
public:
    explicit Converter(std::uint16_t rule_width)
        : rule_width_(rule_width == 0 ? 20 : std::min<std::uint16_t>(rule_width, 80)) {}

    std::vector<Line> run(cmark_node* document) {
        blocks(document);
        return std::move(lines_);
    }
    // The lines together with what wrapping must keep of each.
    std::vector<Line> run(cmark_node* document, std::vector<LineInfo>& info) {
        blocks(document);
        info = std::move(info_);
        return std::move(lines_);
    }

private:
    // ---- blocks ----
    void blocks(cmark_node* parent, bool tight = false) {
        bool first = true;
        for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
            // Sibling blocks are separated by a blank line unless the list they sit in is tight.
            if (!first && !tight) blank();
            first = false;
            block(n, tight);
        }
    }

    void block(cmark_node* n, bool tight) {
        switch (cmark_node_get_type(n)) {
            case CMARK_NODE_PARAGRAPH: paragraph(n, Style{}); break;
            case CMARK_NODE_HEADING: heading(n); break;
            case CMARK_NODE_CODE_BLOCK: code_block(n); break;
            case CMARK_NODE_THEMATIC_BREAK: {
                std::string rule;
                // A horizontal rule of rule_width_ dashes in dim style.
                for (std::uint16_t i = 0; i < rule_width_; ++i) rule += "─";
                start_line();
                push(rule, kDim);
                break;
            }
            case CMARK_NODE_BLOCK_QUOTE: {
                // Children of a quote get a bar prefix and the quote style, both removed when the
                // quote ends, so nested quotes stack bars.
                prefixes_.push_back(Span("│" + std::string(kNbsp), kQuote));
                base_.push_back(kQuote);
                blocks(n);
                base_.pop_back();
                prefixes_.pop_back();
                break;
            }
            case CMARK_NODE_LIST: list(n); break;
            // HTML blocks are shown as their raw text, dimmed, one line per source line.
            case CMARK_NODE_HTML_BLOCK: plain_lines(literal(n), kDim); break;
            default:
                // Extension nodes are recognised by type name. List items and any other containers
                // are walked for their child blocks.
                if (type_name(n) == "table")
                    table(n);
                else
                    blocks(n, tight);
        }
    }

    void heading(cmark_node* n) {
        int level = cmark_node_get_heading_level(n);
        start_line();
        // One hash per level, never fewer than one.
        push(std::string(static_cast<std::size_t>(std::max(level, 1)), '#') + " ", kHeading);
        inlines(n, kHeading);
    }

    void paragraph(cmark_node* n, Style style) {
        start_line();
        inlines(n, style);
    }

    void code_block(cmark_node* n) {
        const char* info = cmark_node_get_fence_info(n);
        // Each highlighted line becomes one converted line: prefixes, then kIndent, then the code
        // spans.
        for (Line& l : highlight_code(info ? info : "", literal(n), kCodeBlock)) {
            start_line();
            push(kIndent, Style{});
            // This is the entry start_line just made. The indent is counted into the prefix and
            // added to the continuation, and the line is marked for cutting by columns.
            LineInfo& li = info_.back();
            li.prefix_spans = lines_.back().spans.size();
            li.continuation.push_back(lines_.back().spans.back());
            li.preformatted = true;
            // Blanks become no-break spaces and tabs go to the next stop of four, so the
            // code keeps its spacing through wrapping.
            std::size_t column = 0;
            for (Span& sp : l.spans) {
                std::string kept;
                for (std::size_t i = 0; i < sp.content.size();) {
                    const char c = sp.content[i];
                    if (c == ' ' || c == '\t') {
                        // A tab fills to the next multiple of four: at column 6 it becomes 2
                        // no-break spaces, at column 8 it becomes 4. Columns count characters.
                        const std::size_t n = c == ' ' ? 1 : 4 - column % 4;
                        for (std::size_t k = 0; k < n; ++k) kept += kNbsp;
                        column += n;
                        ++i;
                        continue;
                    }
                    // Any other character is copied whole, by its decoded byte length, and counts
                    // as one column.
                    const std::size_t len = unicode::decode(sp.content, i).length;
                    kept.append(sp.content, i, len);
                    ++column;
                    i += len;
                }
                sp.content = std::move(kept);
                lines_.back().spans.push_back(std::move(sp));
            }
        }
    }

    void list(cmark_node* n) {
        bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        // Numbering starts at the list's start value and rises by one per item; bullet lists
        // ignore it.
        int number = cmark_node_get_list_start(n);
        bool tight = cmark_node_get_list_tight(n);
        bool first = true;
        for (cmark_node* item = cmark_node_first_child(n); item; item = cmark_node_next(item), ++number) {
            if (!first && !tight) blank();
            first = false;
            std::string marker = ordered ? std::to_string(number) + "." : "-";
            // Task items show their checkbox after the marker.
            if (type_name(item) == "tasklist")
                marker += cmark_gfm_extensions_get_tasklist_item_checked(item) ? " [x]" : " [ ]";
            // The marker replaces the pad on the item's first line. The pad is the marker length
            // plus one, in no-break spaces, so later lines of the item line up under its text
            // ("10." gives 4).
            pending_marker_ = Span(marker + " ", kMarker);
            std::string pad;
            for (std::size_t i = 0; i < unicode::char_count(marker) + 1; ++i) pad += kNbsp;
            prefixes_.push_back(Span(pad));
            blocks(item, tight);
            prefixes_.pop_back();
            // Cleared in case the item produced no line to take it.
            pending_marker_.reset();
        }
    }

    void table(cmark_node* n) {
        for (cmark_node* row = cmark_node_first_child(n); row; row = cmark_node_next(row)) {
            // Each row becomes one line with its cells between dim bars, and header rows are bold.
            // Cells are not padded to a common width.
            bool header = cmark_gfm_extensions_get_table_row_is_header(row);
            Style style = header ? Style{}.add(Modifier::Bold) : Style{};
            start_line();
            push("│", kDim);
            for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
                push(" ", Style{});
                inlines(cell, style);
                push(" │", kDim);
            }
        }
    }

    void plain_lines(std::string_view text, Style style) {
        // One trailing line feed is dropped, then each remaining line becomes a line. Empty text
        // still gives one line holding only its prefixes.
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        while (true) {
            auto nl = text.find('\n');
            start_line();
            push(text.substr(0, nl), style);
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
    }

    // ---- inlines ----
    void inlines(cmark_node* parent, Style style) {
        for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) inline_node(n, style);
    }

    void inline_node(cmark_node* n, Style style) {
        switch (cmark_node_get_type(n)) {
            case CMARK_NODE_TEXT: push(literal(n), style); break;
            // A soft break reads as a space; a hard break starts a new prefixed line.
            case CMARK_NODE_SOFTBREAK: push(" ", style); break;
            case CMARK_NODE_LINEBREAK: start_line(); break;
            // Inline code and inline HTML get their style patched over the surrounding one.
            case CMARK_NODE_CODE: push(literal(n), style.patch(kCode)); break;
            case CMARK_NODE_HTML_INLINE: push(literal(n), style.patch(kDim)); break;
            case CMARK_NODE_EMPH: inlines(n, style.add(Modifier::Italic)); break;
            case CMARK_NODE_STRONG: inlines(n, style.add(Modifier::Bold)); break;
            // The link text appears in link style, then the URL dimmed in parentheses when it is
            // not empty.
            case CMARK_NODE_LINK: {
                inlines(n, style.patch(kLink));
                const char* url = cmark_node_get_url(n);
                if (url && *url) push(" (" + std::string(url) + ")", style.patch(kDim));
                break;
            }
            // Images show as "[image: alt text]", all dimmed.
            case CMARK_NODE_IMAGE:
                push("[image: ", style.patch(kDim));
                inlines(n, style.patch(kDim));
                push("]", style.patch(kDim));
                break;
            default:
                if (type_name(n) == "strikethrough")
                    inlines(n, style.add(Modifier::CrossedOut));
                else
                    inlines(n, style);
        }
    }

    // ---- line assembly ----
    void start_line() {
        Line line;
        for (const Span& p : prefixes_) line.spans.push_back(p);
        // The continuation is all prefixes as they stand, before the marker swap, so wrapped rows
        // of an item show padding rather than the marker.
        info_.push_back(LineInfo{prefixes_.size(), prefixes_, false});
        // The list marker replaces the innermost indentation on an item's first line.
        if (pending_marker_ && !line.spans.empty()) {
            line.spans.back() = *pending_marker_;
            pending_marker_.reset();
        }
        lines_.push_back(std::move(line));
    }

    // Blank lines keep only quote bars, picked out by their kQuote style, so list padding does not
    // trail into empty rows. An outstanding marker is left for the next line.
    void blank() {
        Line line;
        for (const Span& p : prefixes_)
            if (p.style == kQuote) line.spans.push_back(p);
        info_.push_back(LineInfo{line.spans.size(), line.spans, false});
        lines_.push_back(std::move(line));
    }

    void push(std::string_view text, Style style) {
        // A line is started if none exists yet, so text before any block still has somewhere to
        // go.
        if (lines_.empty()) start_line();
        if (text.empty()) return;
        // Inside a quote, the innermost quote style lies under the span's own style.
        if (!base_.empty()) style = base_.back().patch(style);
        lines_.back().spans.emplace_back(std::string(text), style);
    }

    std::uint16_t rule_width_;
    std::vector<Line> lines_;
    std::vector<LineInfo> info_;  // one per line
    // A stack with the innermost entry last.
    std::vector<Span> prefixes_;
    std::vector<Style> base_;
    // Set per list item and consumed by the next start_line.
    std::optional<Span> pending_marker_;
};

}  // namespace

namespace {

std::unique_ptr<cmark_node, NodeDeleter> parse(std::string_view markdown) {
    // The GFM extensions are registered once per process, even across threads.
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    // Extensions that are not found are skipped, leaving their syntax as plain markdown.
    for (const char* ext : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* e = cmark_find_syntax_extension(ext))
            cmark_parser_attach_syntax_extension(parser.get(), e);
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    // The parser is freed on return; the tree belongs to the caller.
    return std::unique_ptr<cmark_node, NodeDeleter>(cmark_parser_finish(parser.get()));
}

std::size_t chars_of(const std::vector<Span>& spans) {
    std::size_t n = 0;
    for (const Span& s : spans) n += unicode::char_count(s.content);
    return n;
}

// Cuts the spans into rows of `width` characters, keeping every character and style.
std::vector<Line> cut_spans(const std::vector<Span>& spans, std::uint16_t width) {
    // Starts with one empty row, which is also the result when there is no content.
    std::vector<Line> out(1);
    std::size_t used = 0;
    for (const Span& span : spans) {
        std::string_view rest = span.content;
        while (!rest.empty()) {
            // A full row starts a new one. Callers pass a width of at least 1, since with 0
            // nothing could be taken.
            if (used == width) {
                out.emplace_back();
                used = 0;
            }
            // Takes as many characters as the row still holds.
            const std::size_t take = unicode::char_to_byte(rest, width - used);
            used += unicode::char_count(rest.substr(0, take));
            out.back().spans.emplace_back(std::string(rest.substr(0, take)), span.style);
            rest.remove_prefix(take);
        }
    }
    return out;
}

}  // namespace

std::vector<Line> markdown_to_lines(std::string_view markdown, std::uint16_t rule_width) {
    auto doc = parse(markdown);
    // A failed parse gives no lines.
    if (!doc) return {};
    // Returns the lines as converted, without wrapping.
    return Converter(rule_width).run(doc.get());
}

// Appends to lines and does not clear them. width is both the wrap width and the rule width.
void render_markdown_lines(std::string_view markdown, std::uint16_t width, std::vector<Line>& lines) {
    auto doc = parse(markdown);
    if (!doc) return;
    std::vector<LineInfo> info;
    std::vector<Line> converted = Converter(width).run(doc.get(), info);
    for (std::size_t i = 0; i < converted.size(); ++i) {
        Line& line = converted[i];
        // Blank lines outside quotes stay single empty rows.
        if (line.spans.empty()) {
            lines.emplace_back();
            continue;
        }
        const LineInfo& li = info[i];
        // The prefix count is clamped to the spans present.
        const std::size_t k = std::min(li.prefix_spans, line.spans.size());
        std::vector<Span> prefix(line.spans.begin(), line.spans.begin() + static_cast<std::ptrdiff_t>(k));
        std::vector<Span> body(line.spans.begin() + static_cast<std::ptrdiff_t>(k), line.spans.end());
        // Uses the wider of the first-row and continuation prefixes, so every row of the body gets
        // the same room. A "1." item has 3 characters on both and wraps its text to width - 3.
        const std::size_t indent = std::max(chars_of(prefix), chars_of(li.continuation));
        // Without room beside the prefix (or without wrapping) the line wraps as a whole.
        if (width == 0 || indent + 1 > width || k == 0 || body.empty()) {
            std::vector<Line> rows =
                li.preformatted && width > 0 ? cut_spans(line.spans, width) : wrap_spans(line.spans, width);
            for (Line& wrapped : rows) lines.push_back(std::move(wrapped));
            continue;
        }
        // At least 1, as indent + 1 <= width here.
        const auto room = static_cast<std::uint16_t>(width - indent);
        std::vector<Line> rows = li.preformatted ? cut_spans(body, room) : wrap_spans(body, room);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            Line out;
            // The first row keeps the real prefix with its marker; later rows get the
            // continuation.
            out.spans = r == 0 ? prefix : li.continuation;
            for (Span& s : rows[r].spans) out.spans.push_back(std::move(s));
            lines.push_back(std::move(out));
        }
    }
}

}  // namespace quorral_utils::tui::markdown
