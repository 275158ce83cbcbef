// A small syntax highlighter for fenced code: a few token rules per language, matched
// with Oniguruma over the whole block so that multi-line comments and strings work.
#include <oniguruma.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "quorral_utils/tui/markdown.hpp"

namespace quorral_utils::tui::markdown {

namespace {

// Token kinds; each maps to one style below, with Meta handled by the default case.
enum class Token { Comment, String, Number, Keyword, Literal, Type, Key, Meta };

Style token_style(Token t) {
    switch (t) {
        case Token::Comment: return Style{}.with_fg(Color::DarkGray).add(Modifier::Italic);
        case Token::String: return Style{}.with_fg(Color::Green);
        case Token::Number: return Style{}.with_fg(Color::LightYellow);
        case Token::Keyword: return Style{}.with_fg(Color::Magenta).add(Modifier::Bold);
        case Token::Literal: return Style{}.with_fg(Color::LightRed);
        case Token::Type: return Style{}.with_fg(Color::Cyan);
        case Token::Key: return Style{}.with_fg(Color::Blue);
        default: return Style{}.with_fg(Color::LightBlue);
    }
}

// A token kind and its Oniguruma pattern. Order within a language's list matters: when two matches
// start at the same byte, the earlier spec wins.
struct RuleSpec {
    Token token;
    const char* pattern;
};

constexpr const char* kSlashComments = R"(//[^\n]*|/\*(?m:.*?)\*/)";
// Escapes are allowed, but no raw line feed inside.
constexpr const char* kDoubleQuoted = R"("(?:\\.|[^"\\\n])*")";
// Hex or decimal numbers with underscores, an optional fraction and exponent, and any trailing
// letters or digits as a suffix.
constexpr const char* kNumber = R"(\b(?:0[xX][0-9a-fA-F_]+|\d[\d_]*(?:\.\d[\d_]*)?(?:[eE][+-]?\d+)?)[a-zA-Z0-9]*\b)";

const std::map<std::string, std::vector<RuleSpec>, std::less<>>& language_rules() {
    // Rules are keyed by the names canonical_language produces; a language missing here is not
    // highlighted. The table is built once, on first call. In json the key rule precedes the
    // string rule, so a string followed by a colon is coloured as a key. A shell # starts a
    // comment only at line start or after whitespace.
    static const std::map<std::string, std::vector<RuleSpec>, std::less<>> rules{
        {"rust",
         {{Token::Comment, kSlashComments},
          {Token::String, R"(b?"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])')"},
          {Token::Number, kNumber},
          {Token::Keyword,
           R"(\b(?:as|async|await|break|const|continue|crate|dyn|else|enum|extern|fn|for|if|impl|in|let|loop|match|mod|move|mut|pub|ref|return|self|Self|static|struct|super|trait|type|unsafe|use|where|while)\b)"},
          {Token::Literal, R"(\b(?:true|false|None|Some|Ok|Err)\b)"},
          {Token::Meta, R"(#!?\[[^\]\n]*\]|\b[a-z_][a-z0-9_]*!)"},
          {Token::Type, R"(\b[A-Z][A-Za-z0-9_]*\b)"}}},
        {"python",
         {{Token::Comment, R"(#[^\n]*)"},
          {Token::String,
           R"re([rbfuRBFU]{0,2}(?:"""(?m:.*?)"""|'''(?m:.*?)'''|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'))re"},
          {Token::Number, kNumber},
          {Token::Keyword,
           R"(\b(?:and|as|assert|async|await|break|class|continue|def|del|elif|else|except|finally|for|from|global|if|import|in|is|lambda|nonlocal|not|or|pass|raise|return|try|while|with|yield)\b)"},
          {Token::Literal, R"(\b(?:True|False|None|self)\b)"},
          {Token::Meta, R"(@[A-Za-z_][A-Za-z0-9_.]*)"}}},
        {"javascript",
         {{Token::Comment, kSlashComments},
          {Token::String, R"("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'|`(?:\\.|[^`\\])*`)"},
          {Token::Number, kNumber},
          {Token::Keyword,
           R"(\b(?:async|await|break|case|catch|class|const|continue|default|delete|do|else|export|extends|finally|for|from|function|if|import|in|instanceof|interface|let|new|of|return|switch|throw|try|type|typeof|var|void|while|yield)\b)"},
          {Token::Literal, R"(\b(?:true|false|null|undefined|this|NaN)\b)"},
          {Token::Type, R"(\b[A-Z][A-Za-z0-9_]*\b)"}}},
        {"shell",
         {{Token::Comment, R"((?:^|(?<=\s))#[^\n]*)"},
          {Token::String, R"("(?:\\.|[^"\\])*"|'[^']*')"},
          {Token::Meta, R"(\$\{[^}\n]*\}|\$[A-Za-z_0-9@#?*!$-]+)"},
          {Token::Keyword,
           R"(\b(?:if|then|else|elif|fi|for|while|until|do|done|case|esac|in|function|return|export|local|readonly|set|unset|exit|source)\b)"},
          {Token::Number, R"(\b\d+\b)"}}},
        {"json",
         {{Token::Key, R"("(?:\\.|[^"\\\n])*"(?=\s*:))"},
          {Token::String, kDoubleQuoted},
          {Token::Number, R"(-?\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b)"},
          {Token::Literal, R"(\b(?:true|false|null)\b)"}}},
        {"c",
         {{Token::Comment, kSlashComments},
          {Token::Meta, R"(^[ \t]*#[^\n]*)"},
          {Token::String, R"(L?"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])+')"},
          {Token::Number, kNumber},
          {Token::Keyword,
           R"(\b(?:auto|break|case|catch|class|const|constexpr|continue|default|delete|do|else|enum|explicit|extern|for|friend|goto|if|inline|namespace|new|noexcept|operator|private|protected|public|register|return|sizeof|static|struct|switch|template|this|throw|try|typedef|typename|union|using|virtual|volatile|while)\b)"},
          {Token::Type,
           R"(\b(?:void|bool|char|short|int|long|float|double|signed|unsigned|size_t|u?int(?:8|16|32|64)_t|std)\b)"},
          {Token::Literal, R"(\b(?:true|false|NULL|nullptr)\b)"}}},
        {"go",
         {{Token::Comment, kSlashComments},
          {Token::String, R"("(?:\\.|[^"\\\n])*"|`[^`]*`|'(?:\\.|[^'\\\n])+')"},
          {Token::Number, kNumber},
          {Token::Keyword,
           R"(\b(?:break|case|chan|const|continue|default|defer|else|fallthrough|for|func|go|goto|if|import|interface|map|package|range|return|select|struct|switch|type|var)\b)"},
          {Token::Literal, R"(\b(?:true|false|nil|iota)\b)"},
          {Token::Type,
           R"(\b(?:bool|byte|complex64|complex128|error|float32|float64|int|int8|int16|int32|int64|rune|string|uint|uint8|uint16|uint32|uint64|uintptr|any)\b)"}}},
    };
    return rules;
}

// Takes the info string up to the first space, tab, brace or comma, lower-cases ASCII letters and
// maps aliases; anything else comes back as it is. "Python {linenos}" gives "python" and "ts"
// gives "javascript". An empty info string gives an empty name, which has no rules.
std::string canonical_language(std::string_view info) {
    // The first word of the fence's info string, lower-cased.
    auto end = info.find_first_of(" \t{,");
    std::string lang(info.substr(0, end));
    for (char& c : lang)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Alias targets must be keys of language_rules to get highlighting.
    static const std::map<std::string, std::string, std::less<>> aliases{
        {"rs", "rust"},
        {"py", "python"},
        {"python3", "python"},
        {"js", "javascript"},
        {"jsx", "javascript"},
        {"ts", "javascript"},
        {"tsx", "javascript"},
        {"typescript", "javascript"},
        {"node", "javascript"},
        {"sh", "shell"},
        {"bash", "shell"},
        {"zsh", "shell"},
        {"console", "shell"},
        {"cpp", "c"},
        {"c++", "c"},
        {"cc", "c"},
        {"h", "c"},
        {"hpp", "c"},
        {"golang", "go"},
        {"jsonc", "json"},
    };
    if (auto it = aliases.find(lang); it != aliases.end()) return it->second;
    return lang;
}

// Owns one compiled pattern and frees it on destruction. A pattern that failed to compile holds
// null and frees nothing.
struct Regex {
    OnigRegex reg = nullptr;
    Token token;
    ~Regex() {
        if (reg) onig_free(reg);
    }
};

using CompiledRules = std::vector<std::unique_ptr<Regex>>;

// Compiled once per language, on first use.
const CompiledRules* compiled_rules(const std::string& lang) {
    // One mutex guards the cache and covers compilation too. Pointers handed out stay valid
    // because std::map nodes do not move and entries are never removed.
    static std::mutex mu;
    static std::map<std::string, CompiledRules> cache;
    std::lock_guard lock(mu);
    if (auto it = cache.find(lang); it != cache.end()) return &it->second;
    const auto& all = language_rules();
    auto spec = all.find(lang);
    // Unknown languages get null and are not cached, so each call looks them up again.
    if (spec == all.end()) return nullptr;
    static std::once_flag init;
    // Oniguruma is set up for UTF-8 once, before the first pattern is compiled.
    std::call_once(init, [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
    });
    CompiledRules rules;
    for (const auto& r : spec->second) {
        auto rx = std::make_unique<Regex>();
        rx->token = r.token;
        OnigErrorInfo info;
        auto* p = reinterpret_cast<const OnigUChar*>(r.pattern);
        // Patterns compile with Ruby syntax and no options, so a language can end up with fewer
        // rules, or none.
        if (onig_new(&rx->reg, p, p + std::char_traits<char>::length(r.pattern), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                     ONIG_SYNTAX_RUBY, &info) != ONIG_NORMAL) {
            rx->reg = nullptr;
            continue;  // a rule that does not compile is left out
        }
        rules.push_back(std::move(rx));
    }
    return &cache.emplace(lang, std::move(rules)).first->second;
}

// Appends `text` in `style` to the lines, starting a new line at every line feed.
void append_split(std::vector<Line>& lines, std::string_view text, const Style& style) {
    // lines must already hold at least one line. Empty pieces add no span, yet each line feed
    // still starts a line, so a text ending in a line feed leaves an empty last line.
    while (true) {
        auto nl = text.find('\n');
        std::string_view piece = text.substr(0, nl);
        if (!piece.empty()) lines.back().spans.emplace_back(std::string(piece), style);
        if (nl == std::string_view::npos) return;
        lines.emplace_back();
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

// Scans the code left to right, and at each position the rule whose next match starts soonest
// wins. Text before the match goes in base, the match goes in base patched with its token style,
// and scanning resumes after the match. Without usable rules the code is split into lines in base
// alone. The result always has at least one line.
std::vector<Line> highlight_code(std::string_view language, std::string_view code, Style base) {
    // One trailing line feed is dropped so it leaves no empty last line.
    if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
    std::vector<Line> lines(1);
    const CompiledRules* rules = compiled_rules(canonical_language(language));
    if (!rules || rules->empty()) {
        append_split(lines, code, base);
        return lines;
    }
    auto* begin = reinterpret_cast<const OnigUChar*>(code.data());
    auto* end = begin + code.size();
    // The region is freed along with its contents (second argument 1).
    std::unique_ptr<OnigRegion, void (*)(OnigRegion*)> region(onig_region_new(),
                                                              [](OnigRegion* r) { onig_region_free(r, 1); });
    // Next match of each rule at or after the current position; recomputed once passed.
    struct Next {
        std::size_t start = 0, end = 0;
        // Marks that this rule has no further match; it is never searched again.
        bool none = false;
        // start and end hold a match found earlier.
        bool valid = false;
    };
    std::vector<Next> next(rules->size());
    std::size_t pos = 0;
    while (pos < code.size()) {
        std::size_t best = std::string_view::npos;
        for (std::size_t i = 0; i < rules->size(); ++i) {
            Next& n = next[i];
            if (n.none) continue;
            // A cached match at or after pos is reused. Only a match swallowed by an earlier
            // token, with its start before pos, is searched again.
            if (!n.valid || n.start < pos) {
                // The search range is the whole code starting at pos, so lookbehind and ^ see the
                // text before pos.
                int r = onig_search((*rules)[i]->reg, begin, end, begin + pos, end, region.get(), ONIG_OPTION_NONE);
                if (r < 0) {
                    n.none = true;
                    continue;
                }
                // r is the match's byte offset from begin.
                n = Next{static_cast<std::size_t>(r), static_cast<std::size_t>(region->end[0]), false, true};
            }
            if (n.end == n.start) continue;  // empty matches colour nothing
            // Only a strictly earlier start replaces the best, so ties go to the rule listed
            // first: in json a key and a string start together and the key wins.
            if (best == std::string_view::npos || n.start < next[best].start) best = i;
        }
        // No rule matches any more, so the rest is plain.
        if (best == std::string_view::npos) {
            append_split(lines, code.substr(pos), base);
            break;
        }
        const Next& m = next[best];
        append_split(lines, code.substr(pos, m.start - pos), base);
        append_split(lines, code.substr(m.start, m.end - m.start), base.patch(token_style((*rules)[best]->token)));
        // Chosen matches are never empty, so pos always advances.
        pos = m.end;
    }
    return lines;
}

}  // namespace quorral_utils::tui::markdown
