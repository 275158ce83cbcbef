#include <gtest/gtest.h>

#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "tui_widgets_support.hpp"

using namespace quorral_utils::tui;
using namespace quorral_utils::tui::scroll;
using widgets_test::frame_is;

namespace {
const theme::Theme kTheme = theme::Theme::default_();

// The thumb rows of a pane of `pane_h` rows.
std::vector<int> thumb_rows(std::uint16_t pane_h, Scroll s) {
    Buffer buf = Buffer::empty(Rect{0, 0, 3, pane_h});
    render_scrollbar_to_buffer(buf, buf.area(), s, kTheme);
    std::vector<int> rows;
    for (std::uint16_t y = 0; y < pane_h; ++y)
        if (buf.cell(2, y)->symbol == "▐") rows.push_back(y);
    return rows;
}
}  // namespace

TEST(Scroll, ScrollDownStopsAtTheLargestOffset) {
    Scroll s{78, 100, 20};
    s.scroll_down(5);
    EXPECT_EQ(s.offset, 80);
    Scroll fits{0, 10, 20};
    fits.scroll_down(3);
    EXPECT_EQ(fits.offset, 0);
    Scroll big{65530, 65535, 1};
    big.scroll_down(100);
    EXPECT_EQ(big.offset, 65534);
}

TEST(Scrollbar, ThumbGeometry) {
    EXPECT_EQ(thumb_rows(20, {0, 100, 20}), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(thumb_rows(20, {40, 100, 20}), (std::vector<int>{8, 9, 10, 11}));
    EXPECT_EQ(thumb_rows(20, {80, 100, 20}), (std::vector<int>{16, 17, 18, 19}));
    EXPECT_EQ(thumb_rows(10, {0, 1000, 10}), (std::vector<int>{0}));
    EXPECT_EQ(thumb_rows(10, {990, 1000, 10}), (std::vector<int>{9}));
    EXPECT_TRUE(thumb_rows(20, {0, 10, 20}).empty());

    Buffer buf = Buffer::empty(Rect{0, 0, 3, 5});
    buf.cell(2, 4)->bg = Color::Blue;
    render_scrollbar_to_buffer(buf, buf.area(), Scroll{0, 10, 5}, kTheme);
    EXPECT_EQ(buf.cell(2, 0)->fg, kTheme.primary);
    EXPECT_EQ(buf.cell(2, 4)->symbol, "▕");
    EXPECT_EQ(buf.cell(2, 4)->fg, kTheme.surface);
    EXPECT_EQ(buf.cell(2, 4)->bg, Color::Blue);  // backgrounds stay
}

TEST(ScrollView, WindowOfTheContent) {
    // 10 content rows "r0".."r9" in a pane of 4 rows at (2, 1), scrolled by 3.
    Scroll s{3, 10, 4};
    Rect pane{2, 1, 6, 4};
    auto view = ScrollView::begin(pane, 10, s, std::nullopt);
    EXPECT_EQ(view.buffer().area(), (Rect{2, 0, 5, 26}));
    EXPECT_EQ(view.viewport(), (Rect{2, 1, 5, 4}));
    for (std::uint16_t r = 0; r < 10; ++r)
        view.render_widget(Paragraph(Text("r" + std::to_string(r))), Rect{2, r, 5, 1});
    Buffer frame = Buffer::empty(Rect{0, 0, 9, 6});
    Frame f(frame);
    std::move(view).finish(f);
    render_scrollbar(f, pane, s, kTheme);
    EXPECT_TRUE(frame_is(frame, {
                                    "         ",
                                    "  r3   ▕ ",
                                    "  r4   ▐ ",
                                    "  r5   ▕ ",
                                    "  r6   ▕ ",
                                    "         ",
                                }));
}

TEST(ScrollView, ShortContentAndMargins) {
    // Content fits: full width, and the window shows blank rows after the content.
    Scroll s{0, 2, 4};
    Rect pane{0, 0, 4, 4};
    auto view = ScrollView::begin(pane, 2, s, Color::Blue);
    EXPECT_EQ(view.buffer().area().width, 4);
    view.render_widget(Paragraph(Text("a\nb\nc")), Rect{0, 0, 4, 3});  // one row past the content
    view.render_widget(Paragraph(Text("far")), Rect{0, 500, 4, 1});    // below the buffer: dropped
    Buffer frame = Buffer::filled(Rect{0, 0, 4, 5}, Cell{}.set_symbol("x"));
    Frame f(frame);
    std::move(view).finish(f);
    // The content area is 4 rows (the pane's height): row 2 shows "c", row 3 is blank with the fill.
    EXPECT_TRUE(frame_is(frame, {"a   ", "b   ", "c   ", "    ", "xxxx"}));
    EXPECT_EQ(frame.cell(3, 3)->bg, Color::Blue);
    EXPECT_EQ(frame.cell(3, 4)->bg, Color::Reset);

    // An offset left above the largest useful one leaves the remaining rows as they were.
    Scroll stale{3, 5, 4};
    auto v2 = ScrollView::begin(Rect{0, 0, 4, 4}, 5, stale, std::nullopt);
    v2.render_widget(Paragraph(Text("0\n1\n2\n3\n4")), Rect{0, 0, 3, 5});
    Buffer f2buf = Buffer::filled(Rect{0, 0, 4, 4}, Cell{}.set_symbol("x"));
    Frame f2(f2buf);
    std::move(v2).finish(f2);
    EXPECT_TRUE(frame_is(f2buf, {"3  x", "4  x", "xxxx", "xxxx"}));
}

TEST(ScrollView, BufferSizeAndZeroWidth) {
    auto big = ScrollView::begin(Rect{0, 0, 10, 20}, 65530, Scroll{0, 65530, 20}, std::nullopt);
    EXPECT_EQ(big.buffer().area().height, 65535);
    EXPECT_EQ(big.buffer().area().width, 9);

    auto none = ScrollView::begin(Rect{0, 0, 0, 5}, 50, Scroll{0, 50, 5}, std::nullopt);
    EXPECT_EQ(none.viewport().width, 0);
    Buffer frame = Buffer::empty(Rect{0, 0, 3, 5});
    Frame f(frame);
    std::move(none).finish(f);
    render_scrollbar(f, Rect{0, 0, 0, 5}, Scroll{0, 50, 5}, kTheme);
    EXPECT_EQ(frame, Buffer::empty(Rect{0, 0, 3, 5}));
}

TEST(ScrollView, ClampBeforeDrawing) {
    // The order each pane follows: set heights, clamp, begin.
    Scroll s{50, 0, 0};
    s.content_height = 30;
    s.viewport_height = 20;
    if (s.offset > s.max_offset()) s.offset = s.max_offset();
    EXPECT_EQ(s.offset, 10);
}

// The rows are copied as blocks; the result is the cell-by-cell copy of every viewport cell
// that both buffers hold, for panes inside, across and past the edges of the frame.
TEST(ScrollView, BlockCopyMatchesTheCellByCellCopy) {
    struct Case {
        Rect pane;
        std::uint16_t content_height;
        std::uint16_t offset;
        Rect frame;
    };
    const Case cases[] = {
        {{2, 1, 6, 4}, 10, 3, {0, 0, 9, 6}},                  // inside, scrolled
        {{0, 0, 8, 5}, 3, 0, {0, 0, 8, 5}},                   // content shorter than the pane
        {{5, 2, 10, 6}, 30, 7, {0, 0, 9, 5}},                 // across the right and bottom edges
        {{0, 3, 6, 4}, 12, 2, {2, 4, 10, 10}},                // across the left and top edges
        {{20, 0, 4, 3}, 9, 1, {0, 0, 10, 10}},                // wholly right of the frame
        {{65530, 65532, 9, 9}, 40, 5, {65528, 65528, 7, 7}},  // at the far corner of the coordinates
    };
    for (const Case& c : cases) {
        const Scroll s{c.offset, c.content_height, c.pane.height};
        auto view = ScrollView::begin(c.pane, c.content_height, s, Color::Blue);
        for (std::uint16_t y = 0; y < c.content_height; ++y)
            for (std::uint16_t x = 0; x < c.pane.width; ++x)
                if (Cell* cell = view.buffer().cell(sat_add(c.pane.x, x), y))
                    cell->set_char(static_cast<char>('a' + (x * 7 + y * 3) % 26));
        Buffer expected = Buffer::filled(c.frame, Cell{}.set_char('.'));
        const ScrollView& v = view;
        for (std::uint16_t r = 0; r < v.viewport().height; ++r) {
            const std::uint32_t source = std::uint32_t{v.offset()} + r;
            if (source >= v.content_area().height || std::uint32_t{v.viewport().y} + r > 0xFFFF) break;
            for (std::uint16_t col = 0; col < v.viewport().width; ++col) {
                const std::uint32_t sx = std::uint32_t{v.content_area().x} + col;
                const std::uint32_t dx = std::uint32_t{v.viewport().x} + col;
                if (sx > 0xFFFF || dx > 0xFFFF) break;
                const Cell* from =
                    view.buffer().cell(static_cast<std::uint16_t>(sx), static_cast<std::uint16_t>(source));
                Cell* to =
                    expected.cell(static_cast<std::uint16_t>(dx), static_cast<std::uint16_t>(v.viewport().y + r));
                if (from && to) *to = *from;
            }
        }
        Buffer got = Buffer::filled(c.frame, Cell{}.set_char('.'));
        std::move(view).finish_into(got);
        EXPECT_EQ(got, expected) << c.pane.x << "," << c.pane.y;
    }
}
