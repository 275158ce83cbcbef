#include <gtest/gtest.h>

#include "boxes/glob.hpp"

using vantelle_server::box_agent::GlobPattern;

namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool match;
};

TEST(BoxGlob, MatchTable) {
    const GlobCase cases[] = {
        {"*.rs", "main.rs", true},
        {"*.rs", "src/deep/lib.rs", true},  // the star crosses "/"
        {"*.rs", "main.rsx", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"a?b", "a/b", true},  // "?" also matches "/"
        {"?", "é", true},      // one character, not one byte
        {"**", "x/y/z", true},
        {"**/x.c", "x.c", true},  // no component at all
        {"**/x.c", "a/b/x.c", true},
        {"**/x.c", "a/bx.c", false},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "ab", false},
        {"a/**", "a/x/y", true},
        {"a/**", "b/x", false},
        {"[abc].md", "b.md", true},
        {"[abc].md", "d.md", false},
        {"[a-c]x", "cx", true},
        {"[!a-c]x", "cx", false},
        {"[!a-c]x", "dx", true},
        {"[*?]", "*", true},  // wildcards inside brackets are literal
        {"[*?]", "x", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"x[/]y", "x/y", true},
        {".*", ".hidden", true},
        {"*", ".hidden", true},  // a leading dot needs no literal match
        {"Makefile", "makefile", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases) {
        auto g = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(g.has_value()) << c.pattern << ": " << g.error();
        EXPECT_EQ(g->matches(c.text), c.match) << c.pattern << " vs " << c.text;
    }
}

TEST(BoxGlob, MalformedPatternsFail) {
    for (const char* p : {"[abc", "[!", "[z-a]", "a**", "**b", "a/**b", "***", "a/***/b", "x[b-a]y"}) {
        EXPECT_FALSE(GlobPattern::compile(p).has_value()) << p;
    }
}

TEST(BoxGlob, LongTextStaysFast) {
    // The set simulation is linear per token: a path of 4000 characters against
    // many stars must not backtrack exponentially.
    std::string text(4000, 'a');
    auto g = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(g.has_value());
    EXPECT_FALSE(g->matches(text));
}

}  // namespace
