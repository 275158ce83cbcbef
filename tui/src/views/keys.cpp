// API keys view: key cards and the generate, delete and new-key pop-ups.
#include "quorral_utils/tui/format.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "views/cards.hpp"
#include "views/center.hpp"

namespace vantelle::views::keys {

namespace tui = quorral_utils::tui;
using namespace cards;
using tui::Line;
using tui::Rect;
using tui::Span;

namespace {

// An empty label prints as "(no label)" in both the delete pop-up and the key cards.
std::string label_or_none(const app::ApiKeyEntry& k) { return k.label.empty() ? "(no label)" : k.label; }

void render_generate(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    Rect inner = popup(frame, app, "Generate API Key", 55, 10);
    auto r = rows(inner, {1, 1, 3, 1});
    auto& buf = frame.buffer();
    line(buf, r[0], Line("  Enter a label to identify this API key:", fg(t.dim)));
    // The input widget is stateful: keys_view.label_input holds the typed label and its cursor
    // between frames.
    frame.render_stateful_widget(text_input(t, "Label"), inset2(r[2]), app.keys_view.label_input);
    modal_hint(buf, r[4], "[Enter] Generate  [Esc] Cancel", t.highlight, t.muted);
}

void render_delete(tui::Frame& frame, const app::App& app, const app::ApiKeyEntry& key) {
    const auto& t = app.theme;
    // The pop-up title includes the key prefix, so the user can see which key will be revoked.
    Rect inner = popup(frame, app, "Delete Key: " + key.key_prefix, 50, 8);
    auto r = rows(inner, {1, 1, 1, 1});
    auto& buf = frame.buffer();
    line(buf, r[0], Line("  This will permanently revoke this API key.", fg(t.warning)));
    line(buf, r[2],
         Line(std::vector<Span>{Span("  Key: ", fg(t.dim)), Span(key.key_prefix, fg_bold(t.accent)),
                                Span("  (", fg(t.dim)), Span(label_or_none(key), fg(t.text)), Span(")", fg(t.dim))}));
    // Both colours of the hint are the error colour, which sets the confirm pop-up apart from the
    // others.
    modal_hint(buf, r[4], "[Enter] Confirm delete  [Esc] Cancel", t.error, t.error);
}

void render_new_key(tui::Frame& frame, const app::App& app, const std::string& key) {
    const auto& t = app.theme;
    Rect inner = popup(frame, app, "New API Key Generated", 60, 9);
    auto r = rows(inner, {1, 1, 3});
    auto& buf = frame.buffer();
    line(buf, r[0], Line("  Copy this key now. You will not be able to see it again.", fg(t.warning)));
    Rect box = inset2(r[2]);
    tui::Block block = tui::Block::bordered().border_type(tui::BorderType::Rounded).border_style(fg(t.primary));
    // The key box gets the mantle background inside a rounded border in the primary colour.
    block.style(bg(t.mantle));
    Rect box_inner = block.inner(box);
    block.render(box, buf);
    // Key texts are ASCII; a narrow box shows the start and "...".
    std::string shown = key;
    // The truncated text is exactly as wide as the box: with a 20-column box and a 40-character
    // key, it shows 17 characters plus "...". The subtraction saturates, so a box narrower than 3
    // columns keeps no key characters.
    if (box_inner.width < key.size()) shown = key.substr(0, sub(box_inner.width, 3)) + "...";
    line(buf, box_inner, Line(shown, fg_bold(t.text)));
    modal_hint(buf, r[3], "[c] Copy key  [Esc] Dismiss", t.highlight, t.muted);
}

}  // namespace

void render_key_content(tui::Buffer& buf, const app::App& app, Rect area, const app::ApiKeyEntry& key) {
    // Cards under 6 columns or 3 rows are left blank.
    if (area.width < 6 || area.height < 3) return;
    const auto& t = app.theme;
    const std::uint16_t w = sub(area.width, 2);
    namespace text = tui::text;
    // Four rows are drawn: prefix and label at opposite ends, a separator, the creation time, and
    // the last-use time, or "Never" when the key has not been used.
    lines(buf, Rect{add(area.x, 1), area.y, w, area.height},
          {text::space_between_line(key.key_prefix, label_or_none(key), t.accent, t.text, w, true, false),
           text::separator_line(w, t),
           text::space_between_line("Created:", tui::format::format_timestamp(key.created_at), t.muted, t.highlight, w,
                                    false, false),
           text::space_between_line(
               "Last used:", key.last_used_at ? tui::format::format_timestamp(*key.last_used_at) : "Never", t.muted,
               t.highlight, w, false, false)});
}

// Pop-ups are drawn in this order, so a later one covers an earlier one if several flags are set
// at once.
void render_modals(tui::Frame& frame, app::App& app) {
    auto& v = app.keys_view;
    if (v.generate_open) render_generate(frame, app);
    // The delete pop-up appears only while the selection points at an existing key, so a stale
    // index after a deletion draws nothing.
    if (v.delete_confirm_open && v.selected < v.keys.size()) render_delete(frame, app, v.keys[v.selected]);
    if (v.new_key) render_new_key(frame, app, *v.new_key);
}

void render(tui::Frame& frame, app::App& app, Rect area) {
    const auto& t = app.theme;
    auto& v = app.keys_view;
    auto& buf = frame.buffer();
    const auto [x, y, w, h] = std::tuple{area.x, area.y, area.width, area.height};
    heading(buf, area, "API KEYS", t);
    // With no keys, only the hint to press [n] is drawn. Modals are still drawn, so the generate
    // pop-up can open from this empty state.
    if (v.keys.empty()) {
        lines(buf, Rect{x, add(y, 1), w, sub(h, 1)},
              {Line(""), Line("  No API keys configured", fg(t.muted)), Line(""),
               Line("  Press [n] to generate a new API key", fg(t.dim))});
        render_modals(frame, app);
        return;
    }
    // Key cards use two columns, seven rows per card, rounded corners and the mantle background.
    grid(frame, app, Rect{x, add(y, 1), w, sub(h, 1)}, v.scroll, v.keys.size(), v.selected,
         GridLook{.columns = 2, .pitch = 7, .scroll_target = 2, .card_bg = t.mantle, .rounded = true},
         [&](tui::Buffer& b, Rect inner, std::size_t i) { render_key_content(b, app, inner, v.keys[i]); });
    // The help line takes the bottom row of the area, only when the area is at least four rows
    // tall, and switches to the confirm wording while the delete pop-up is open.
    if (h >= 4)
        line(buf, Rect{add(x, 2), static_cast<std::uint16_t>(y + h - 1), sub(w, 4), 1},
             tui::text::help_line(v.delete_confirm_open
                                      ? "[Enter] Confirm delete  [Esc] Cancel"
                                      : "[n] Generate key  [d] Delete selected  [Enter] Copy key prefix",
                                  t.accent, t.dim));
    render_modals(frame, app);
}

}  // namespace vantelle::views::keys
