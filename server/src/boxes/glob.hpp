// Shell-style wildcard patterns over whole path texts: "?" and "*" also match
// "/", "**" as a whole path component matches any number of components, and
// bracket sets with "!" negation. Case-sensitive, matched by code point.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantelle_server::box_agent {

class GlobPattern {
public:
    // The compiler's error text when the pattern is malformed.
    static std::expected<GlobPattern, std::string> compile(std::string_view pattern);
    bool matches(std::string_view text) const;

    struct Range {
        char32_t lo, hi;
    };
    struct Token {
        enum Kind { Literal, AnyOne, Set, Star, AnyDirs } kind = Literal;
        char32_t ch = 0;            // Literal
        bool negated = false;       // Set
        std::vector<Range> ranges;  // Set
    };

private:
    std::vector<Token> tokens_;
};

}  // namespace vantelle_server::box_agent
