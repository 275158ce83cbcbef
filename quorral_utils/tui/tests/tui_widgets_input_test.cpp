/*
 * Renders the text, secure, select and labelled input widgets into fresh buffers and checks the
 * exact characters, colours and modifiers drawn. It also checks the width, height, line count and
 * viewport height that rendering writes back into the state. The shared look helper gives each
 * style role its own colour, so one cell's colour shows which role was applied: the idle, focused
 * or editing border, text, placeholder, cursor or scrollbar. Areas too small for a widget leave
 * the buffer equal to an empty one.
 */
#include <gtest/gtest.h>

#include "quorral_utils/tui/input.hpp"
#include "tui_widgets_support.hpp"

using namespace quorral_utils::tui;
using namespace quorral_utils::tui::input;
using widgets_test::frame_is;

namespace {

// Each role gets a distinct colour so a single cell shows which style was picked. title_color
// stays unset unless a test overrides it.
InputLook look(std::string title, bool wrap = false, Alignment al = Alignment::Left) {
    InputLook l;
    l.title = std::move(title);
    l.border_style = Style{}.with_fg(Color::DarkGray);
    l.focused_border_style = Style{}.with_fg(Color::White);
    l.editing_border_style = Style{}.with_fg(Color::Cyan);
    l.title_color = std::nullopt;
    l.text_color = Color::White;
    l.placeholder_color = Color::Gray;
    l.cursor_color = Color::Yellow;
    l.scrollbar_track_color = Color::DarkGray;
    l.scrollbar_thumb_color = Color::Cyan;
    l.alignment = al;
    l.wrap = wrap;
    return l;
}

// The buffer starts empty at the origin, so untouched cells compare equal to Buffer::empty and the
// sizes stored in the state come only from this area.
template <class W, class S>
Buffer draw(const W& w, S& state, std::uint16_t width, std::uint16_t height) {
    Buffer buf = Buffer::empty(Rect{0, 0, width, height});
    w.render(buf.area(), buf, state);
    return buf;
}

}  // namespace

TEST(CursorPosition, Table) {
    Rect area{10, 20, 10, 1};
    // The area starts at x 10 and is 10 wide. With left alignment the cursor after "hello" is at
    // 10 + 5 = 15. Right alignment puts it at 20, one past the area's last column.
    EXPECT_EQ(cursor_position("hello", 5, area, false, Alignment::Left), (Position{15, 20}));
    EXPECT_EQ(cursor_position("hello", 5, area, false, Alignment::Center), (Position{18, 20}));
    EXPECT_EQ(cursor_position("hello", 5, area, false, Alignment::Right), (Position{20, 20}));
    // When the text is longer than the area, every alignment gives x 22, which is 10 plus the 12
    // characters.
    for (auto al : {Alignment::Left, Alignment::Center, Alignment::Right})
        EXPECT_EQ(cursor_position("abcdefghijkl", 12, area, false, al), (Position{22, 20}));
    Rect wrap{10, 20, 5, 3};
    // Width 5 splits "hello world" at 0 and 6. Offset 5, the end of a full line, shows at the
    // start of row 21, the same cell as offset 6.
    EXPECT_EQ(cursor_position("hello world", 5, wrap, true, Alignment::Left), (Position{10, 21}));
    EXPECT_EQ(cursor_position("hello world", 6, wrap, true, Alignment::Left), (Position{10, 21}));
    // Offset 11 ends the full 5-wide "world" line, so it also moves down a row, to 22. Center
    // still puts it at x 10.
    EXPECT_EQ(cursor_position("hello world", 11, wrap, true, Alignment::Center), (Position{10, 22}));
    // A zero-width area returns the area's own origin.
    EXPECT_EQ(cursor_position("abc", 1, Rect{4, 5, 0, 1}, true, Alignment::Left), (Position{4, 5}));
}

TEST(TextInput, PlaceholderAndEditing) {
    TextInputState st("type here");
    auto w = TextInput{look("Name")};
    Buffer idle = draw(w, st, 16, 3);
    EXPECT_TRUE(frame_is(idle, {"┌Name──────────┐", "│type here     │", "└──────────────┘"}));
    EXPECT_EQ(idle.cell(1, 1)->fg, Color::Gray);
    EXPECT_EQ(idle.cell(0, 0)->fg, Color::DarkGray);
    // Inside the border, the 16x3 box leaves 14 columns and 1 row, and rendering stores these in
    // the state.
    EXPECT_EQ(st.width, 14);
    EXPECT_EQ(st.height, 1);

    st.focused = true;
    EXPECT_EQ(draw(w, st, 16, 3).cell(0, 0)->fg, Color::White);

    // Editing an empty value: only the cursor, at the first text cell.
    st.editing = true;
    Buffer empty = draw(w, st, 16, 3);
    EXPECT_EQ(empty.to_lines()[1], "│█             │");

    st = std::move(st).with_value("hello");
    Buffer edit = draw(w, st, 16, 3);
    EXPECT_TRUE(frame_is(edit, {"┌Name──────────┐", "│hello█        │", "└──────────────┘"}));
    EXPECT_EQ(edit.cell(0, 0)->fg, Color::Cyan);
    EXPECT_EQ(edit.cell(1, 1)->fg, Color::White);
    // The cursor takes the cell just after the text, coloured with cursor_color and set to blink.
    EXPECT_EQ(edit.cell(6, 1)->fg, Color::Yellow);
    EXPECT_TRUE(contains(edit.cell(6, 1)->modifier, Modifier::SlowBlink));
}

TEST(TextInput, AlignmentMovesTextAndCursor) {
    TextInputState st = TextInputState("").with_value("hello");
    st.editing = true;
    Buffer centred = draw(TextInput{look("", false, Alignment::Center)}, st, 16, 3);
    EXPECT_EQ(centred.to_lines()[1], "│     hello█   │");
    st.cursor = 2;
    // With right alignment the text ends at the last interior column. The cursor at byte 2 is
    // drawn as a block over the third character, replacing the "l" rather than adding a cell.
    Buffer right = draw(TextInput{look("", false, Alignment::Right)}, st, 16, 3);
    EXPECT_EQ(right.to_lines()[1], "│         he█lo│");

    // Editing an empty centred field puts the cursor in the middle.
    TextInputState none("");
    none.editing = true;
    EXPECT_EQ(draw(TextInput{look("", false, Alignment::Center)}, none, 16, 3).to_lines()[1], "│       █      │");
}

TEST(TextInput, TooSmallDrawsNothing) {
    TextInputState st("x");
    // A 5x3 area is too narrow and an 8x2 area too short, so nothing is drawn and the state's
    // width stays 0.
    for (auto [w, h] : {std::pair{5, 3}, std::pair{8, 2}}) {
        Buffer b = draw(TextInput{look("T")}, st, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
        EXPECT_EQ(b, Buffer::empty(b.area()));
    }
    EXPECT_EQ(st.width, 0);
}

TEST(SecureTextInput, WrappedWithScrollbar) {
    auto st = SecureTextInputState::new_unmasked("");
    for (char c : std::string("alpha beta gamma delta epsilon zeta eta theta"))
        st.insert_char(static_cast<unsigned char>(c));
    auto w = SecureTextInput{look("", true)};
    // The 14x5 box leaves 12x3 inside. One column goes to the scrollbar, so the text width is 11,
    // and the text wraps into five lines, of which three fit.
    Buffer buf = draw(w, st, 14, 5);
    EXPECT_TRUE(frame_is(buf, {
                                  "┌────────────┐",
                                  "│alpha beta ▐│",
                                  "│gamma delta▕│",
                                  "│epsilon    ▕│",
                                  "└────────────┘",
                              }));
    EXPECT_EQ(buf.cell(12, 1)->fg, Color::Cyan);
    EXPECT_EQ(buf.cell(12, 2)->fg, Color::DarkGray);
    EXPECT_EQ(st.width, 11);
    EXPECT_EQ(st.line_count, 5);
    EXPECT_EQ(st.viewport_height, 3);

    // Rendering clamps scroll 9 to 2, which is line_count 5 minus viewport 3, so the last three
    // lines show.
    st.scroll = 9;
    Buffer scrolled = draw(w, st, 14, 5);
    EXPECT_EQ(st.scroll, 2);
    EXPECT_EQ(scrolled.to_lines()[1], "│epsilon    ▕│");
    EXPECT_EQ(scrolled.to_lines()[3], "│theta      ▕│");
    EXPECT_EQ(scrolled.cell(12, 2)->symbol, "▐");  // the toolkit's thumb for position 2 of 5

    // Editing with the cursor on a line above the window: it shows on the top row.
    st.editing = true;
    st.cursor = 0;
    Buffer above = draw(w, st, 14, 5);
    EXPECT_EQ(above.cell(1, 1)->symbol, "█");
}

TEST(SecureTextInput, MaskedCursorCountsCharacters) {
    SecureTextInputState st("");
    for (char32_t c : std::u32string(U"h\u00e9llo w\u00f6rld")) st.insert_char(c);
    // Cursor 3 is a byte offset: "h" is one byte and the next character two, so the block replaces
    // the third star. The wrapped field keeps one column back for the scrollbar, so the eleven
    // stars wrap as 7 and 4 in the 8-column interior.
    st.cursor = 3;  // after "hé"
    st.editing = true;
    Buffer buf = draw(SecureTextInput{look("", true)}, st, 10, 4);
    EXPECT_TRUE(frame_is(buf, {"┌────────┐", "│**█**** │", "│****    │", "└────────┘"}));
}

TEST(SecureTextInput, UnwrappedShowsPlaceholderAndMask) {
    SecureTextInputState st("passphrase");
    auto w = SecureTextInput{look(" Passphrase ")};
    // An empty value shows the placeholder. Once text is typed, each character shows as one star.
    // The title goes into the top border as given, spaces included.
    EXPECT_EQ(draw(w, st, 20, 3).to_lines()[1], "│passphrase        │");
    for (char c : std::string("pw1")) st.insert_char(static_cast<unsigned char>(c));
    EXPECT_EQ(draw(w, st, 20, 3).to_lines()[1], "│***               │");
    EXPECT_EQ(draw(w, st, 20, 3).to_lines()[0], "┌ Passphrase ──────┐");
}

TEST(SelectInput, OptionLine) {
    // The fields are the options, the selected index, then two flags. With no options the line
    // shows "---" between the arrows, and setting the last flag gives the border the editing
    // colour.
    SelectInputState st{{"Ethereum", "Solana"}, 1, false, false};
    InputLook l = look("Network");
    l.title_color = Color::Magenta;
    Buffer buf = draw(SelectInput{l}, st, 20, 3);
    EXPECT_TRUE(frame_is(buf, {"┌Network───────────┐", "│    ◀ Solana ▶    │", "└──────────────────┘"}));
    EXPECT_EQ(buf.cell(1, 0)->fg, Color::Magenta);
    EXPECT_EQ(buf.cell(7, 1)->fg, Color::White);
    SelectInputState none{{}, 0, false, true};
    Buffer b2 = draw(SelectInput{look("")}, none, 20, 3);
    EXPECT_EQ(b2.to_lines()[1], "│      ◀ --- ▶     │");
    EXPECT_EQ(b2.cell(0, 0)->fg, Color::Cyan);
}

TEST(LabeledInput, LabelRuleAndValue) {
    TextInputState st = TextInputState("").with_value("abc");
    st.cursor = 1;
    st.editing = true;
    // In a 16x5 area the label row is bold, a rule in the editing colour follows, and the value is
    // indented one cell, giving a text width of 12.
    Buffer buf = draw(LabeledInput{look("Label")}, st, 16, 5);
    EXPECT_TRUE(frame_is(buf, {
                                  "┌──────────────┐",
                                  "│ Label        │",
                                  "├──────────────┤",
                                  "│ a█c          │",
                                  "└──────────────┘",
                              }));
    EXPECT_TRUE(contains(buf.cell(2, 1)->modifier, Modifier::Bold));
    EXPECT_EQ(buf.cell(2, 1)->fg, Color::White);
    EXPECT_EQ(buf.cell(0, 2)->fg, Color::Cyan);
    EXPECT_EQ(st.width, 12);

    TextInputState longer = TextInputState("").with_value("abcdefghijklmnop");
    longer.editing = true;
    // A value longer than the 8-column text width is cut to its first eight characters.
    Buffer b2 = draw(LabeledInput{look("L")}, longer, 12, 5);
    EXPECT_EQ(b2.to_lines()[3], "│ abcdefgh │");

    TextInputState idle("hint");
    // At height 4 the labelled layout does not fit, and the buffer stays empty.
    Buffer b3 = draw(LabeledInput{look("L")}, idle, 12, 4);
    EXPECT_EQ(b3, Buffer::empty(b3.area()));
}
