/*
 * Compiles a shell-style wildcard pattern into a flat list of tokens and tests whole texts against
 * it. compile turns the pattern into code points and emits one token per literal, "?", "*",
 * bracket set or "**" component. It rejects runs of three or more stars, a "**" that is not a
 * whole component, reversed ranges and unclosed sets. matches walks the tokens over the text's
 * code points and keeps the set of text positions reachable so far, so it never backtracks.
 */
#include "boxes/glob.hpp"

#include <fmt/format.h>
#include <quorral_utils/core/text.hpp>

namespace vantelle_server::box_agent {

namespace {

// Splits UTF-8 into code points so that "?" and sets consume one character, not one byte. An
// invalid sequence becomes U+FFFD, and a zero decode length still advances one byte so the loop
// cannot stall.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto d = quorral_utils::text::decode_at(s, i);
        out.push_back(d.valid ? d.code_point : U'\uFFFD');
        i += d.length == 0 ? 1 : d.length;
    }
    return out;
}

// Builds a token of kind k with every other field left at its default.
GlobPattern::Token tok(GlobPattern::Token::Kind k) {
    GlobPattern::Token t;
    t.kind = k;
    return t;
}

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
    auto p = code_points(pattern);
    GlobPattern g;
    auto& out = g.tokens_;
    std::size_t i = 0;
    while (i < p.size()) {
        char32_t c = p[i];
        if (c == U'*') {
            // Counts the whole run of stars that starts here. For example, "a**b" gives run 2 at
            // i=1, which then fails the whole-component check because p[0] is 'a'.
            std::size_t run = 0;
            while (i + run < p.size() && p[i + run] == U'*') ++run;
            if (run >= 3) return std::unexpected(fmt::format("too many '*' in a row at position {}", i));
            if (run == 1) {
                out.push_back(tok(Token::Star));
                i += 1;
                continue;
            }
            bool starts_component = i == 0 || p[i - 1] == U'/';
            bool ends_component = i + 2 == p.size() || p[i + 2] == U'/';
            if (!starts_component || !ends_component)
                return std::unexpected(fmt::format("'**' must be a whole path component (position {})", i));
            if (i + 2 == p.size()) {
                // "**" alone or "/**" at the end: everything below.
                out.push_back(tok(Token::Star));
                i += 2;
            } else {
                // "**/": any run of leading components, none included.
                out.push_back(tok(Token::AnyDirs));
                i += 3;
            }
            continue;
        }
        if (c == U'?') {
            out.push_back(tok(Token::AnyOne));
            ++i;
            continue;
        }
        if (c == U'[') {
            std::size_t start = i;
            Token t = tok(Token::Set);
            ++i;
            // A "!" directly after "[" negates the set and is not itself a member.
            if (i < p.size() && p[i] == U'!') {
                t.negated = true;
                ++i;
            }
            bool first = true;
            bool closed = false;
            while (i < p.size()) {
                char32_t a = p[i];
                // A "]" right after "[" or "[!" is a member rather than the end, so "[]a]" holds
                // "]" and "a".
                if (a == U']' && !first) {
                    closed = true;
                    ++i;
                    break;
                }
                first = false;
                // "x-y" is a range only when a third character follows and it is not "]". In
                // "[a-]" the "-" is therefore a member, while "[0-9]" adds the single range
                // {'0','9'}.
                if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
                    char32_t b = p[i + 2];
                    if (b < a) return std::unexpected(fmt::format("invalid range in the set at position {}", start));
                    t.ranges.push_back({a, b});
                    i += 3;
                } else {
                    t.ranges.push_back({a, a});
                    ++i;
                }
            }
            // The text ended before any closing "]" was seen. The error reports where the "[" was.
            if (!closed) return std::unexpected(fmt::format("unclosed character class at position {}", start));
            out.push_back(std::move(t));
            continue;
        }
        // Anything else, including "/" and a "]" outside a set, must match itself exactly.
        Token t = tok(Token::Literal);
        t.ch = c;
        out.push_back(std::move(t));
        ++i;
    }
    return g;
}

bool GlobPattern::matches(std::string_view text) const {
    auto s = code_points(text);
    const std::size_t n = s.size();
    // The set of text positions the tokens so far can end at.
    std::vector<char> cur(n + 1, 0), next(n + 1, 0);
    // Before any token only position 0 is reachable, so an empty token list matches only an empty
    // text.
    cur[0] = 1;
    for (const auto& t : tokens_) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        switch (t.kind) {
            case Token::Star: {
                std::size_t p = 0;
                while (p <= n && !cur[p]) ++p;
                for (; p <= n; ++p) next[p] = 1, any = true;
                break;
            }
            case Token::AnyDirs: {
                bool reached = false;
                for (std::size_t p = 0; p <= n; ++p) {
                    if (cur[p]) next[p] = 1, any = true, reached = true;
                    if (reached && p < n && s[p] == U'/') next[p + 1] = 1, any = true;
                }
                break;
            }
            default:
                // Each single-character token moves a reachable p to p+1 when s[p] fits. Position
                // n has no character, so it is never advanced.
                for (std::size_t p = 0; p < n; ++p) {
                    if (!cur[p]) continue;
                    bool ok = false;
                    if (t.kind == Token::Literal)
                        ok = s[p] == t.ch;
                    else if (t.kind == Token::AnyOne)
                        ok = true;
                    else {
                        bool in = false;
                        for (const auto& r : t.ranges)
                            if (s[p] >= r.lo && s[p] <= r.hi) {
                                in = true;
                                break;
                            }
                        // Comparing with negated flips the answer for "[!...]" sets.
                        ok = in != t.negated;
                    }
                    if (ok) next[p + 1] = 1, any = true;
                }
        }
        // Once no position is reachable, no later token can make one reachable, so the loop stops
        // early.
        if (!any) return false;
        cur.swap(next);
    }
    // The text matches only if the last token can end exactly at its end.
    return cur[n] != 0;
}

}  // namespace vantelle_server::box_agent
