/*
 * Exercises the editing state behind the text inputs: word-wrap line starts, mapping a cursor to a
 * screen position, and cursor moves and deletes that step over whole UTF-8 characters. It also
 * covers the masked secure variant with its wipeable secret buffer. Cursors are byte offsets into
 * the UTF-8 value, and every case here keeps them on character starts. Vertical moves and
 * scrolling depend on the width and height stored in the state, which the tests set by hand. On
 * masked fields each character shows as one star, so wrapping and vertical moves count characters
 * rather than bytes.
 */
#include <gtest/gtest.h>

#include "quorral_utils/tui/input.hpp"

using namespace quorral_utils::tui::input;
using Starts = std::vector<std::size_t>;

TEST(LineBreaks, WordWrapTable) {
    struct Case {
        std::string text;
        std::uint16_t width;
        Starts want;
    };
    // Each row lists the byte offsets where visual lines start. Breaks come after spaces, and a
    // word longer than the width is cut hard: abcdefghij at width 4 gives 0, 4, 8. A newline
    // starts a new line after itself, even at the end of the text, and width 0 gives a single
    // line.
    const Case cases[] = {
        {"hello world", 5, {0, 6}},
        {"hello world", 11, {0}},
        {"abcdefghij", 4, {0, 4, 8}},
        {"aaa bbbbbbbbbb cc", 5, {0, 4, 9, 15}},
        {"abcd  efgh", 4, {0, 5, 9}},
        {"a      b", 3, {0, 4, 7}},
        {"  ", 1, {0, 2}},
        {"hello\nworld", 20, {0, 6}},
        {"abc\n", 3, {0, 4}},
        {"", 5, {0}},
        {"hello world", 0, {0}},
        {"\xC3\xA9 aaa", 2, {0, 3, 5}},
        {"hello world foo", 6, {0, 6, 12}},
        {"alpha beta gamma delta epsilon zeta eta theta", 11, {0, 11, 23, 31, 40}},
    };
    for (const auto& c : cases) EXPECT_EQ(compute_line_breaks(c.text, c.width), c.want) << c.text << " @" << c.width;
}

TEST(LineBreaks, VisualPosition) {
    std::string t = "hello world";
    auto starts = compute_line_breaks(t, 5);
    EXPECT_EQ(cursor_visual_position(t, 5, starts), (VisualPosition{5, 0}));
    EXPECT_EQ(cursor_visual_position(t, 6, starts), (VisualPosition{0, 1}));
    EXPECT_EQ(cursor_visual_position(t, 11, starts), (VisualPosition{5, 1}));
}

TEST(TextInputState, EditingOnCharacterBoundaries) {
    TextInputState s("type here");
    EXPECT_EQ(s.placeholder, "type here");
    EXPECT_EQ(s.cursor, 0u);
    s.insert_char(U'a');
    s.insert_char(U'\u00e9');
    s.insert_char(U'\U0001F600');
    EXPECT_EQ(s.value, "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(s.cursor, 7u);
    // A left move skips a whole character: from 7 back over the four-byte character to 3, then
    // over the two-byte one to 1.
    s.move_left();
    EXPECT_EQ(s.cursor, 3u);
    s.move_left();
    EXPECT_EQ(s.cursor, 1u);
    // Deleting removes the character before the cursor, here "a", and moves the cursor back by
    // that character's size.
    s.delete_char();
    EXPECT_EQ(s.value, "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(s.cursor, 0u);
    s.delete_char();  // at 0: nothing
    s.move_left();
    EXPECT_EQ(s.cursor, 0u);
    s.move_right();
    EXPECT_EQ(s.cursor, 2u);
    s.move_right();
    s.move_right();
    EXPECT_EQ(s.cursor, 6u);
    // with_value places the cursor at the end of the new value, byte 6 for this six-byte string,
    // and keeps the placeholder.
    auto w = TextInputState("p").with_value("h\xC3\xA9llo");
    EXPECT_EQ(w.cursor, 6u);
    EXPECT_EQ(w.placeholder, "p");
}

TEST(SecureTextInputState, MaskingAndWipedClear) {
    SecureTextInputState s("pass");
    EXPECT_TRUE(s.masked);
    EXPECT_FALSE(SecureTextInputState::new_unmasked("x").masked);
    EXPECT_FALSE(SecureTextInputState("x", false).masked);
    EXPECT_TRUE(SecureTextInputState("x", true).masked);
    for (char32_t c : std::u32string(U"h\u00e9llo")) s.insert_char(c);
    EXPECT_EQ(s.display_text(), "*****");
    EXPECT_EQ(s.value.view(), "h\xC3\xA9llo");
    s.move_left();
    s.delete_char();
    EXPECT_EQ(s.value.view(), "h\xC3\xA9lo");
    s.scroll = 4;
    // clear empties the value and resets the cursor but leaves scroll as it was.
    s.clear();
    EXPECT_TRUE(s.value.empty());
    EXPECT_EQ(s.cursor, 0u);
    EXPECT_EQ(s.scroll, 4u);
}

TEST(SecretText, EditsAndWipes) {
    SecretText t;
    t.assign("secret");
    t.insert(6, "-more");
    EXPECT_EQ(t.view(), "secret-more");
    t.erase(0, 7);
    EXPECT_EQ(t.view(), "more");
    // The copy holds its own buffer, so wiping the original leaves the copy's text intact.
    SecretText copy = t;
    t.wipe();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(copy.view(), "more");
}

TEST(SecureTextInputState, VerticalMoves) {
    auto s = SecureTextInputState::new_unmasked("");
    for (char c : std::string("hello world foo")) s.insert_char(static_cast<unsigned char>(c));
    s.width = 6;
    s.height = 3;
    s.cursor = 13;
    s.move_up();
    EXPECT_EQ(s.cursor, 7u);
    s.move_up();
    EXPECT_EQ(s.cursor, 1u);
    s.move_up();
    EXPECT_EQ(s.cursor, 1u);
    s.cursor = 7;
    s.move_down();
    EXPECT_EQ(s.cursor, 13u);
    s.move_down();
    EXPECT_EQ(s.cursor, 13u);
    // Onto a shorter line: stops at the end of the target line's text.
    s.cursor = 6 + 5;  // "world|"
    s.move_down();
    EXPECT_EQ(s.cursor, 15u);
    // Before the first draw nothing moves.
    auto fresh = SecureTextInputState::new_unmasked("");
    fresh.insert_char(U'a');
    fresh.move_up();
    EXPECT_EQ(fresh.cursor, 1u);
}

TEST(SecureTextInputState, MaskedMovesWorkOnCharacters) {
    SecureTextInputState s("");
    for (char32_t c : std::u32string(U"\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\u00e9")) s.insert_char(c);
    // Masked: "*********" at width 4 -> lines of 4, 4, 1 stars (no spaces to break at).
    EXPECT_EQ(compute_line_breaks(s.display_text(), 4), (Starts{0, 4, 8}));
    s.width = 4;
    s.height = 2;
    s.cursor = 8 + 1 + 2;  // after the sixth character (index 6 -> line 1, column 2)
    s.move_up();
    EXPECT_EQ(s.cursor, 4u);  // second character: byte 4
    s.move_down();
    s.move_down();
    EXPECT_EQ(s.cursor, s.value.size());  // the last line has one character: walk stops at its end
}

TEST(SecureTextInputState, EnsureCursorVisible) {
    auto s = SecureTextInputState::new_unmasked("");
    // Ten one-character lines.
    for (int i = 0; i < 10; ++i) {
        s.insert_char(U'x');
        if (i < 9) s.insert_char(U'\n');
    }
    s.width = 5;
    s.height = 3;
    s.cursor = 10;  // line 5
    s.scroll = 0;
    s.ensure_cursor_visible();
    EXPECT_EQ(s.scroll, 3u);
    EXPECT_EQ(s.line_count, 10u);
    EXPECT_EQ(s.viewport_height, 3u);
    s.cursor = 2;  // line 1
    s.scroll = 4;
    s.ensure_cursor_visible();
    EXPECT_EQ(s.scroll, 1u);
    s.cursor = s.value.size();
    s.scroll = 9;
    s.ensure_cursor_visible();
    EXPECT_EQ(s.scroll, 7u);
}

TEST(SecureTextInputState, MaskRemovesWrapBreaks) {
    SecureTextInputState s("");
    for (char c : std::string("secret pw")) s.insert_char(static_cast<unsigned char>(c));
    // The mask turns the space into a star, so "secret pw" wraps as nine unbroken characters at 4
    // and 8.
    EXPECT_EQ(compute_line_breaks(s.display_text(), 4), (Starts{0, 4, 8}));
}
