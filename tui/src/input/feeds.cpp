// Feeds view keys: the feed list, the item column and the article detail.
#include "input/views.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/tui/browser.hpp"

namespace vantelle::input {

namespace asio = boost::asio;
using quorral_utils::tui::KeyCode;
using Notification = quorral_utils::tui::notification::Notification;

namespace {

// Opens the link of the selected item. The index is clamped, so a selection past the end opens the
// last item, and an item without a link does nothing. A non-web link or a failed open is logged
// and shown as an error notice.
void open_article(app::App& app) {
    const auto& news = app.state.news_items;
    if (news.empty()) return;
    const auto& item = news[std::min(app.news_selected, news.size() - 1)];
    if (!item.link) return;
    // Links come from the backend: only web links go to the browser, never file: or custom schemes.
    std::string error;
    if (!quorral_utils::tui::browser::is_web_url(*item.link))
        error = "not an http or https link";
    else if (auto opened = quorral_utils::tui::browser::open_url(*item.link); !opened)
        error = opened.error().display();
    if (error.empty()) return;
    std::string text = "Failed to open URL: " + error;
    QU_LOG_WARN("vantelle::input", "{}", text);
    app.add_notification(Notification::error(std::move(text)));
}

// Cards start 12 rows apart and are 11 rows tall. The view scrolls the least amount that shows
// card i, then clamps to max_offset. With a viewport of 30, card 3 has its top at 36, so its
// bottom at 47 needs offset 47 - 30 = 17.
void keep_item_in_view(app::Scroll& s, std::size_t i) {
    const std::size_t top = 12 * i;
    std::size_t offset = s.offset;
    if (top < offset) offset = top;
    if (top + 11 > offset + s.viewport_height) offset = top + 11 > s.viewport_height ? top + 11 - s.viewport_height : 0;
    s.offset = static_cast<std::uint16_t>(std::min<std::size_t>(offset, s.max_offset()));
}

}  // namespace

// Enter opens the link and closes the detail whether or not the open worked; Esc only closes it.
void handle_feeds_detail_modal(app::App& app, KeyEvent key) {
    if (key.code == KeyCode::Enter) {
        open_article(app);
        app.news_detail_open = false;
    } else if (key.code == KeyCode::Esc) {
        app.news_detail_open = false;
    }
}

asio::awaitable<void> handle_feeds_input(app::App& app, KeyEvent key, ResultSender& results, ActionSender&) {
    if (app.news_detail_open) {
        handle_feeds_detail_modal(app, key);
        co_return;
    }
    const std::size_t count = app.state.news_items.size();
    // While the item column has focus, Up and Down move the selection and keep it visible, Left
    // returns focus to the feed list, and Enter opens the detail when there are items.
    if (app.feeds_items_focused) {
        auto& i = app.news_selected;
        switch (key.code) {
            case KeyCode::Enter:
                if (count > 0) app.news_detail_open = true;
                break;
            case KeyCode::Left: app.feeds_items_focused = false; break;
            case KeyCode::Up:
                if (i > 0) keep_item_in_view(app.news_scroll, --i);
                break;
            case KeyCode::Down:
                // The count check keeps count - 1 from wrapping around on an empty list.
                if (count > 0 && i < count - 1) keep_item_in_view(app.news_scroll, ++i);
                break;
            default: break;
        }
        co_return;
    }
    if (key.code == KeyCode::Enter || key.is_char(' ')) {
        // Enter or Space toggles the feeds based on the current feeds_active state. This runs as a
        // task on this coroutine's executor and reports through results.
        tasks::toggle_feeds(co_await asio::this_coro::executor, app.admin_token, app.state.feeds_active, results);
    } else if (key.code == KeyCode::Right) {
        app.feeds_items_focused = true;
    }
}

}  // namespace vantelle::input
