/*
 * Draws each pop-up dialog over the main frame from the app's open flags, in the order render_all
 * checks them. Every dialog opens a modal box and uses inner_rows to split its inner area into a
 * scrolled body plus fixed rows below it for an error line, a button strip or a key hint.
 * scrolled_body then lays the body out at content coordinates. The content height passed to
 * scrolled_body is the sum of that dialog's row heights, so the pane can tell when to scroll.
 * Several dialogs also set focus flags or scroll records in the app while drawing, so drawing
 * changes app state.
 */
#include "views/modals.hpp"

#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/layout.hpp"
#include "quorral_utils/tui/markdown.hpp"
#include "quorral_utils/tui/modal.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/text.hpp"
#include "views/parts.hpp"
#include "views/signin.hpp"

namespace vantelle::modals {

namespace tui = quorral_utils::tui;
using tui::Constraint;
using tui::Line;
using tui::Rect;
using tui::Style;
using tui::scroll::ScrollView;

namespace {

Style fg(tui::Color c) { return Style{}.with_fg(c); }

// Subtraction that stops at zero, so a narrow area gives a width of 0 instead of wrapping around:
// sub(2, 3) is 0 and sub(40, 3) is 37.
std::uint16_t sub(std::uint16_t a, std::uint16_t b) { return a > b ? a - b : 0; }

// The box is sized as a percentage of the frame unless a fixed width or height is given, and every
// dialog here shares the mantle fill. The returned rect is the inner area inside the border.
Rect open_modal(tui::Frame& frame, const app::App& app, std::string title, tui::Color border, std::uint16_t px,
                std::uint16_t py, std::optional<std::uint16_t> fw = {}, std::optional<std::uint16_t> fh = {}) {
    tui::modal::Modal m;
    m.title = std::move(title);
    m.background = app.theme.mantle;
    m.border_color = border;
    m.percent_x = px;
    m.percent_y = py;
    m.fixed_width = fw;
    m.fixed_height = fh;
    return m.render(frame);
}

// One centred key-help row, with help_line given the highlight and muted colours.
void hint(tui::Buffer& buf, Rect row, std::string_view text, const app::App& app) {
    tui::Paragraph(tui::Text(std::vector<Line>{tui::text::help_line(text, app.theme.highlight, app.theme.muted)}))
        .alignment(tui::Alignment::Center)
        .render(row, buf);
}

// Splits the inner area into the body (rest) and fixed rows below it.
std::vector<Rect> inner_rows(Rect inner, std::vector<std::uint16_t> below) {
    // The body takes whatever height is left after the fixed rows. For {3, 1} the result is the
    // body, then a three-row button strip, then a one-row hint.
    std::vector<Constraint> c{Constraint::min(1)};
    for (auto h : below) c.push_back(Constraint::length(h));
    return tui::Layout::vertical(std::move(c)).split(inner);
}

// The shared scrolled body: the pane with its rows laid out at content coordinates.
template <class Draw>
void scrolled_body(tui::Frame& frame, app::App& app, Rect body, std::uint16_t content, app::Scroll& scroll,
                   std::uint8_t target, std::vector<std::uint16_t> rows, Draw&& draw) {
    // Rows are listed top to bottom, and a trailing min(0) part takes any leftover height, so
    // parts has one more entry than rows. The draw callback indexes parts in that same order. The
    // target number is passed unchanged to scrolled_pane as the tag of the wheel region.
    views::scrolled_pane(frame, app, body, content, scroll, target, app.theme.background, [&](ScrollView& view) {
        std::vector<Constraint> c;
        for (auto h : rows) c.push_back(Constraint::length(h));
        c.push_back(Constraint::min(0));
        auto parts = tui::Layout::vertical(std::move(c)).split(view.content_area());
        draw(view, parts);
    });
}

tui::Paragraph lines(std::vector<Line> l) { return tui::Paragraph(tui::Text(std::move(l))); }

// Body text indent: two columns in from the left and one column short of the right edge, so a
// width of 40 gives x+2 and a width of 37. heading_area keeps the right edge.
Rect para_area(Rect r) { return Rect{static_cast<std::uint16_t>(r.x + 2), r.y, sub(r.width, 3), r.height}; }
Rect heading_area(Rect r) { return Rect{static_cast<std::uint16_t>(r.x + 2), r.y, sub(r.width, 2), r.height}; }

// The shared form look is copied into the InputLook base, and the box colour is then overridden.
// Wrapping is turned on only for the multi-line seed field.
tui::input::SecureTextInput field(const app::App& app, std::string title, bool wrap) {
    tui::input::SecureTextInput f;
    static_cast<tui::input::InputLook&>(f) = views::field_look(app.theme, std::move(title));
    f.box_color = app.theme.text;
    f.wrap = wrap;
    return f;
}

// The button is at most 20 columns wide and centred, so a 50-wide strip puts it 15 columns in. Its
// height of 3 matches the three-row strip that inner_rows reserves for it.
void button_strip(tui::Buffer& buf, Rect strip, std::string_view label, const app::App& app) {
    const std::uint16_t w = std::min<std::uint16_t>(20, strip.width);
    layout::render_button(buf, Rect{static_cast<std::uint16_t>(strip.x + (strip.width - w) / 2), strip.y, w, 3}, label,
                          app.theme.primary);
}

void render_seed_phrase(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    Rect inner = open_modal(frame, app, "Seed Phrase", t.error, 60, 50);
    auto r = inner_rows(inner, {1});
    // Content 9 is the row sum 2+1+5+1. p[1] and p[3] stay blank as spacing.
    scrolled_body(frame, app, r[0], 9, app.seed_modal_scroll, 14, {2, 1, 5, 1}, [&](ScrollView& v, auto& p) {
        v.render_widget(lines({Line("  Write down these 12 words and keep them safe.", fg(t.error).bold()),
                               Line("  Anyone with this phrase can access all your wallets.", fg(t.error))}),
                        p[0]);
        std::vector<Line> words;
        // This dereferences revealed_mnemonic, which render_all checks before calling this
        // function.
        for (auto& l : layout::seed_lines(app.revealed_mnemonic->view()))
            words.emplace_back(std::move(l), fg(t.warning));
        v.render_widget(lines(std::move(words)).block(tui::Block::bordered().border_style(fg(t.surface))), p[2]);
    });
    hint(frame.buffer(), r[1], "[c] Copy  [Esc] Close", app);
}

void render_seed_export(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    Rect inner = open_modal(frame, app, "Export Seed Phrase", t.primary, 50, 35);
    auto r = inner_rows(inner, {1, 1});
    // These flags are set on every frame, so the only field stays focused and in edit mode while
    // the dialog is open.
    app.confirm_passphrase_input.focused = true;
    app.confirm_passphrase_input.editing = true;
    // Content 6 is 1+1+3+1, and the field sits in the three-row part p[2].
    scrolled_body(frame, app, r[0], 6, app.export_scroll, 16, {1, 1, 3, 1}, [&](ScrollView& v, auto& p) {
        v.render_widget(lines({Line("  Enter your passphrase to reveal the seed phrase.", fg(t.secondary))}), p[0]);
        v.render_stateful_widget(field(app, " Passphrase ", false), p[2], app.confirm_passphrase_input);
    });
    // The error row stays empty unless an export error is set.
    if (app.export_error) lines({Line("  " + *app.export_error, fg(t.error).bold())}).render(r[1], frame.buffer());
    hint(frame.buffer(), r[2], "[Enter] Confirm  [Esc] Cancel", app);
}

void render_theme_picker(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    Rect inner = open_modal(frame, app, "Load Theme", t.primary, 40, 50);
    // With no theme names, the dialog shows a single line and skips both the scroll pane and the
    // hint.
    if (app.theme_names.empty()) {
        lines({Line("  No theme files found", fg(t.dim))})
            .render(Rect{inner.x, inner.y, inner.width, 1}, frame.buffer());
        return;
    }
    auto r = inner_rows(inner, {1});
    // One row per theme, capped so the count fits the 16-bit content height.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(app.theme_names.size(), 0xFFFF));
    // There are no fixed rows, so p[0] is the whole content area and holds every name.
    scrolled_body(frame, app, r[0], n, app.theme_picker_scroll, 11, {}, [&](ScrollView& v, auto& p) {
        std::vector<Line> rows;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& name = app.theme_names[i];
            const bool sel = i == app.theme_picker_selected;
            const bool active = name == app.state.settings.active_theme;
            // The selection style takes precedence over the active style. A name that is both
            // selected and active gets the secondary style, the " > " marker and the "(active)"
            // suffix.
            Style s = sel ? fg(t.secondary).bold() : active ? fg(t.accent) : fg(t.muted);
            rows.emplace_back((sel ? " > " : "   ") + name + (active ? "  (active)" : ""), s);
        }
        v.render_widget(lines(std::move(rows)), p[0]);
    });
    hint(frame.buffer(), r[1], "[Enter] Load  [Esc] Cancel", app);
}

void render_intro(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    Rect inner = open_modal(frame, app, "", t.primary, 50, 50);
    auto r = inner_rows(inner, {3, 1});
    // Content 23 is the sum of the listed rows. p[1] holds the title and p[3] the three-row lead
    // paragraph. Each section i then uses p[5 + 3i] for its heading and p[6 + 3i] for its two-row
    // text, so section 1 uses p[8] and p[9].
    scrolled_body(frame, app, r[0], 23, app.intro_scroll, 20, {1, 1, 1, 3, 1, 1, 2, 1, 1, 2, 1, 1, 2, 1, 1, 2, 1},
                  [&](ScrollView& v, auto& p) {
                      v.render_widget(lines({Line("Welcome to Vantelle v3.2.22 beta", fg(t.primary).bold())})
                                          .alignment(tui::Alignment::Center),
                                      p[1]);
                      auto para = [&](std::string text, Rect area) {
                          v.render_widget(lines({Line(std::move(text), fg(t.text))}).wrap(tui::Wrap{false}),
                                          para_area(area));
                      };
                      para(
                          "Vantelle is a Crypto-native NeoCloud. It is available as an API and a Terminal User "
                          "interface (TUI). You can access frontier Language Models, AI Agents, and tools to power "
                          "your agentic workflows.",
                          p[3]);
                      const char* heads[] = {"Models", "Feeds", "Domains", "Metrics"};
                      const char* texts[] = {
                          "One API for inference on frontier AI models. No subscription or credit card needed. You "
                          "pay per token using credits purchased with USDT",
                          "Real-time data streams for AI agents to connect themselves to data they otherwise would "
                          "need to search for with inefficient methods, such as breaking news",
                          "Expose web servers and applications running on your local machine to the global internet "
                          "with a persistent subdomain at *.vantelle.app in seconds",
                          "Track your usage, billing, and telemetry in real-time"};
                      // The four sections match the four entries of heads and texts.
                      for (int i = 0; i < 4; ++i) {
                          v.render_widget(lines({Line(heads[i], fg(t.accent).bold())}), heading_area(p[5 + 3 * i]));
                          para(texts[i], p[6 + 3 * i]);
                      }
                  });
    button_strip(frame.buffer(), r[1], "Continue", app);
    hint(frame.buffer(), r[2], "[Esc] Close", app);
}

void render_disclaimer(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    Rect inner = open_modal(frame, app, "", t.primary, 50, 50);
    auto r = inner_rows(inner, {3, 1});
    // Text width uses the same three-column cut as para_area, so the measured heights match the
    // rows the texts are drawn in.
    const std::uint16_t w = sub(r[0].width, 3);
    const std::string texts[] = {
        "This software is a beta version and is provided for early access. Features may be incomplete, unstable, "
        "or subject to change without notice.",
        "This software is provided \"as is\", without warranty of any kind, express or implied. The authors make no "
        "guarantees regarding fitness for a particular purpose, merchantability, or absence of defects.",
        "Credits purchased within this platform are non-refundable. All purchases are final.",
        "By continuing, you acknowledge and accept these terms."};
    std::uint16_t h[4];
    for (int i = 0; i < 4; ++i) h[i] = tui::layout::paragraph_height(texts[i], w);
    // Content is the four text heights plus the ten one-row entries in the row list: spacers, the
    // title and the three headings.
    const auto content = static_cast<std::uint16_t>(h[0] + h[1] + h[2] + h[3] + 10);
    // p[1] is the title and p[3] the first text, which has no heading. For i from 1 to 3, the
    // heading sits at p[3i + 2] and the text at p[3i + 3], so i = 2 uses p[8] and p[9].
    scrolled_body(
        frame, app, r[0], content, app.disclaimer_scroll, 21, {1, 1, 1, h[0], 1, 1, h[1], 1, 1, h[2], 1, 1, h[3], 1},
        [&](ScrollView& v, auto& p) {
            v.render_widget(lines({Line("⚠️ Disclaimer!", fg(t.primary).bold())}).alignment(tui::Alignment::Center),
                            p[1]);
            const char* heads[] = {"Warranty", "No Refunds", "Acknowledgement"};
            for (int i = 0; i < 4; ++i) {
                // The first text has no heading, so heads is indexed one behind texts.
                if (i > 0)
                    v.render_widget(lines({Line(heads[i - 1], fg(t.accent).bold())}), heading_area(p[3 * i + 2]));
                v.render_widget(lines({Line(texts[i], fg(t.text))}).wrap(tui::Wrap{false}), para_area(p[3 * i + 3]));
            }
        });
    button_strip(frame.buffer(), r[1], "Continue", app);
    hint(frame.buffer(), r[2], "[Esc] Close", app);
}

void render_points(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    // Fixed at 52 by 14 rather than a share of the frame.
    Rect inner = open_modal(frame, app, "", t.primary, 50, 50, 52, 14);
    auto r = inner_rows(inner, {3, 1});
    const std::string p = std::to_string(app.state.points_balance);
    const std::string text = "Congratulations! Your usage of Vantelle has earned you " + p +
                             " Points. Points are currently useless but it's fun to watch the number go up!";
    // The message height is measured at the body width less para_area's three columns. Content is
    // h + 4, from rows 1+1+1+h+1.
    const std::uint16_t h = tui::layout::paragraph_height(text, sub(r[0].width, 3));
    scrolled_body(frame, app, r[0], static_cast<std::uint16_t>(h + 4), app.points_scroll, 22, {1, 1, 1, h, 1},
                  [&](ScrollView& v, auto& parts) {
                      v.render_widget(
                          lines({Line("You have earned " + p + " Points! \U0001F973", fg(t.primary).bold())})
                              .alignment(tui::Alignment::Center),
                          parts[1]);
                      v.render_widget(lines({Line(text, fg(t.text))}).wrap(tui::Wrap{false}), para_area(parts[3]));
                  });
    button_strip(frame.buffer(), r[1], "Continue", app);
    hint(frame.buffer(), r[2], "[Esc] Close", app);
}

void render_update(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    // The title carries the version text stored in the app, and the box is fixed at 68 by 22.
    Rect inner = open_modal(frame, app, " Update to Vantelle v" + app.update_version + " ", t.primary, 50, 50, 68, 22);
    auto r = inner_rows(inner, {3, 1});
    // Both the intro height and the markdown notes are measured at this width.
    const std::uint16_t w = sub(r[0].width, 4);
    const std::string intro = "A new version of Vantelle is available.";
    const std::uint16_t h1 = tui::layout::paragraph_height(intro, w);
    std::vector<Line> notes;
    tui::markdown::render_markdown_lines(app.update_notes, w, notes);
    // The note count is capped so the note rows fit the 16-bit content height. Content is
    // 1+h1+1+n+1 = h1+n+3.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(notes.size(), 0xF000));
    scrolled_body(frame, app, r[0], static_cast<std::uint16_t>(h1 + n + 3), app.update_scroll, 23, {1, h1, 1, n, 1},
                  [&](ScrollView& v, auto& p) {
                      v.render_widget(lines({Line(intro, fg(t.text))}).wrap(tui::Wrap{false}), heading_area(p[1]));
                      // notes is moved into the widget, so it can be used only for this one draw.
                      v.render_widget(lines(std::move(notes)), heading_area(p[3]));
                  });
    button_strip(frame.buffer(), r[1], "Update", app);
    hint(frame.buffer(), r[2], "[Enter] Update  [↑↓] Scroll  [Esc] Dismiss", app);
}

}  // namespace

void render_seed_import(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    Rect inner = open_modal(frame, app, "Import Seed Phrase", t.primary, 60, 50);
    auto r = inner_rows(inner, {1, 1});
    // Row 0 focuses the seed field and any other row focuses the passphrase field, so on each
    // frame exactly one of the two fields is focused and editing.
    const bool seed_focus = app.import_row == 0;
    app.seed_phrase_input.focused = app.seed_phrase_input.editing = seed_focus;
    app.new_passphrase_input.focused = app.new_passphrase_input.editing = !seed_focus;
    // Content 12 is 2+1+5+3+1. The wrapping seed field gets five rows and the passphrase field
    // three.
    scrolled_body(frame, app, r[0], 12, app.import_scroll, 15, {2, 1, 5, 3, 1}, [&](ScrollView& v, auto& p) {
        v.render_widget(lines({Line("  This will replace your current seed phrase.", fg(t.error).bold()),
                               Line("  All existing wallets will be replaced.", fg(t.error))}),
                        p[0]);
        v.render_stateful_widget(field(app, " Seed Phrase (12 words) ", true), p[2], app.seed_phrase_input);
        v.render_stateful_widget(field(app, " Passphrase ", false), p[3], app.new_passphrase_input);
    });
    // The error row stays empty unless an import error is set.
    if (app.import_error) lines({Line("  " + *app.import_error, fg(t.error).bold())}).render(r[1], frame.buffer());
    hint(frame.buffer(), r[2], "[Esc] Close", app);
}

// The flags are checked in this fixed order, so if several are set, each dialog draws and later
// ones paint over earlier ones. The seed phrase dialog also needs a revealed mnemonic, not just
// its flag.
void render_all(tui::Frame& frame, app::App& app) {
    if (app.seed_modal_open && app.revealed_mnemonic) render_seed_phrase(frame, app);
    if (app.import_modal_open) render_seed_import(frame, app);
    if (app.export_modal_open) render_seed_export(frame, app);
    if (app.theme_picker_open) render_theme_picker(frame, app);
    if (app.intro_open) render_intro(frame, app);
    if (app.disclaimer_open) render_disclaimer(frame, app);
    if (app.points_modal_open) render_points(frame, app);
    if (app.update_modal_open) render_update(frame, app);
}

}  // namespace vantelle::modals
