/*
 * Draws the full-screen gate screens shown before the main frame: the onboarding steps, the wallet
 * replacement warning, the passphrase unlock and the external wallet login with its QR code. Each
 * screen draws a titled border over the whole frame with screen_block, centres a fixed-height box
 * inside it with onboarding_centered and splits that box into rows. Several renderers also set the
 * editing and focused flags of the app's input fields, so those flags follow the shown step on
 * every frame. Only the external login screen scrolls, through app.gate_scroll.
 */
#include "views/signin.hpp"

#include <cstdio>

#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/qr.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/text.hpp"
#include "views/parts.hpp"

namespace vantelle::layout {

using tui::Constraint;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

namespace {

Style fg(tui::Color c) { return Style{}.with_fg(c); }

using views::centered_lines;

// The screen's frame over the whole area; returns its inner area.
Rect screen_block(tui::Buffer& buf, Rect area, const std::string& title, tui::Color border) {
    tui::Block b = tui::Block::bordered().border_style(fg(border)).title(Line(title, fg(border)));
    Rect inner = b.inner(area);
    b.render(area, buf);
    return inner;
}

std::vector<Rect> box_rows(Rect inner, std::uint16_t height, std::vector<Constraint> rows) {
    // Centres a box of the given height first, so the row constraints share only that box, not the
    // whole inner area.
    return tui::Layout::vertical(std::move(rows)).split(onboarding_centered(inner, height));
}

tui::input::SecureTextInput secure_field(const app::App& app, std::string title, tui::Alignment align, bool wrap) {
    tui::input::SecureTextInput f;
    // Copies the shared field look into the input's look part, then sets alignment and wrapping
    // for each screen.
    static_cast<tui::input::InputLook&>(f) = views::field_look(app.theme, std::move(title));
    f.alignment = align;
    f.wrap = wrap;
    return f;
}

void error_line(tui::Buffer& buf, Rect area, const std::optional<std::string>& error, const tui::theme::Theme& t) {
    // Draws nothing when there is no error, leaving the row blank.
    if (error) centered_lines(buf, area, {Line(*error, fg(t.error).bold())});
}

}  // namespace

void render_banner(tui::Buffer& buf, tui::Color letters, tui::Color hatch, Rect area) {
    centered_lines(buf, area,
                   {Line("◉─V─◉─A─◉─N─◉─T─◉", fg(letters)), Line(" ╳ ╲ ╱╳╲ ╱╳╲ ╱╳╲ ", fg(hatch)),
                    Line("◉─E─◉─L─◉─L─◉─E─◉", fg(letters))});
}

// Centres the bold label inside a rounded border of the same colour.
void render_button(tui::Buffer& buf, Rect area, std::string_view label, tui::Color color) {
    tui::Paragraph(tui::Text(std::vector<Line>{Line(std::string(label), fg(color).bold())}))
        .alignment(tui::Alignment::Center)
        .block(tui::Block::bordered().border_type(tui::BorderType::Rounded).border_style(fg(color)))
        .render(area, buf);
}

Rect onboarding_centered(Rect area, std::uint16_t height) {
    // The box is 30 to 80 columns wide and centred; e.g. a 120-column area gives w = 80 at left
    // 20, while a 25-column area gives left 0 and the box is shrunk to 25 below.
    const std::uint16_t w = std::clamp<std::uint16_t>(area.width, 30, 80);
    // e.g. a 30-row area and a 13-row box give top = 8; a box taller than the area starts at the
    // top.
    const std::uint16_t top = area.height > height ? (area.height - height) / 2 : 0;
    const std::uint16_t left = area.width > w ? (area.width - w) / 2 : 0;
    // Shrunk to the area when the area is smaller than the box.
    return Rect{static_cast<std::uint16_t>(area.x + left), static_cast<std::uint16_t>(area.y + top),
                std::min<std::uint16_t>(w, area.width - left), std::min<std::uint16_t>(height, area.height - top)};
}

void render_step_indicator(tui::Buffer& buf, tui::Color color, Rect area, std::uint16_t current, std::uint16_t total) {
    std::string marks;
    // e.g. current 2 of 3 gives "○ ◉ ○"; a current of 0 or above total marks no step.
    for (std::uint16_t i = 1; i <= total; ++i) {
        if (i > 1) marks += ' ';
        marks += i == current ? "◉" : "○";
    }
    centered_lines(buf, area, {Line(std::move(marks), fg(color))});
}

std::vector<std::string> seed_lines(std::string_view phrase) {
    std::vector<std::string> words;
    std::size_t i = 0;
    // Splits on runs of whitespace, so leading, trailing and doubled spaces add no empty words; a
    // blank phrase gives no lines.
    while (i < phrase.size()) {
        while (i < phrase.size() && std::isspace(static_cast<unsigned char>(phrase[i]))) ++i;
        std::size_t j = i;
        while (j < phrase.size() && !std::isspace(static_cast<unsigned char>(phrase[j]))) ++j;
        if (j > i) words.emplace_back(phrase.substr(i, j - i));
        i = j;
    }
    std::vector<std::string> lines;
    for (std::size_t n = 0; n < words.size(); ++n) {
        // Four words per line, so 12 words give 3 lines.
        if (n % 4 == 0) lines.emplace_back();
        char num[24];
        // Numbers are right-aligned in 2 columns, e.g. "  1. " and " 12. ", keeping the columns
        // straight up to 99 words.
        std::snprintf(num, sizeof num, " %2zu. ", n + 1);
        std::string word = words[n];
        // Words are padded to 12 bytes; longer words are kept whole and push the rest of the line
        // to the right.
        if (word.size() < 12) word.append(12 - word.size(), ' ');
        lines.back() += num + word;
    }
    return lines;
}

void render_replace_warning(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    auto& buf = frame.buffer();
    Rect inner = screen_block(buf, frame.area(), " Create New Wallet ", t.error);
    // A 7-row box: two 2-row text rows, the warning row, a blank row, then the key help.
    auto rows = box_rows(inner, 7,
                         {Constraint::length(2), Constraint::length(2), Constraint::length(1), Constraint::length(1),
                          Constraint::length(1), Constraint::min(0)});
    centered_lines(buf, rows[0],
                   {Line("Replace this wallet?", fg(t.error).bold()),
                    Line("A local wallet already exists on this device.", fg(t.muted))});
    centered_lines(buf, rows[1],
                   {Line("Creating a new wallet erases the existing seed phrase.", fg(t.secondary)),
                    Line("Funds stay on-chain and remain recoverable from the old seed.", fg(t.muted))});
    centered_lines(buf, rows[2], {Line("Make sure you have backed up the current seed.", fg(t.error).bold())});
    centered_lines(buf, rows[4], {tui::text::help_line("[Enter] Continue  [Esc] Cancel", t.highlight, t.muted)});
}

void render_onboarding(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    auto& buf = frame.buffer();
    Rect inner = screen_block(buf, frame.area(), " Setup ", t.primary);
    using C = Constraint;
    switch (app.onboarding_step) {
        case 0: {
            // The rows sum to 13: banner, gap, welcome text, blank, three choices, blank, then the
            // quit hint.
            auto r = box_rows(inner, 13,
                              {C::length(3), C::length(1), C::length(2), C::length(2), C::length(1), C::length(1),
                               C::length(1), C::length(1), C::length(1), C::min(0)});
            render_banner(buf, t.primary, t.dim, r[0]);
            centered_lines(buf, r[2],
                           {Line("Welcome to Vantelle", fg(t.secondary).bold()),
                            Line("Set up your wallet to get started.", fg(t.muted))});
            const char* keys[] = {"  [c] ", "  [i] ", "  [e] "};
            const char* labels[] = {"Create a new wallet", "Import an existing seed phrase",
                                    "Login with an external wallet"};
            for (int i = 0; i < 3; ++i)
                centered_lines(buf, r[4 + i], {Line({Span(keys[i], fg(t.primary)), Span(labels[i], fg(t.secondary))})});
            centered_lines(buf, r[8], {Line("[Esc] Quit", fg(t.dim))});
            break;
        }
        case 1: {
            auto r = box_rows(inner, 15,
                              {C::length(3), C::length(1), C::length(2), C::length(1), C::length(3), C::length(1),
                               C::length(1), C::length(1), C::length(1), C::length(1), C::min(0)});
            render_banner(buf, t.primary, t.dim, r[0]);
            centered_lines(buf, r[2],
                           {Line("Choose a passphrase to encrypt your wallet.", fg(t.secondary)),
                            Line("You will need this passphrase on every startup.", fg(t.muted))});
            // Editing is turned on every time this step is drawn.
            app.passphrase_input.editing = true;
            secure_field(app, " Passphrase ", tui::Alignment::Center, false).render(r[4], buf, app.passphrase_input);
            error_line(buf, r[6], app.gate_error, t);
            render_step_indicator(buf, t.muted, r[8], 1, 3);
            centered_lines(buf, r[9], {Line("[Enter] Continue  [Esc] Back", fg(t.dim))});
            break;
        }
        case 2: {
            // The 5-row box leaves 3 rows inside its border, which hold the 3 lines seed_lines
            // makes from 12 words.
            auto r = box_rows(inner, 16,
                              {C::length(3), C::length(1), C::length(2), C::length(1), C::length(5), C::length(1),
                               C::length(1), C::length(1), C::length(1), C::min(0)});
            render_banner(buf, t.primary, t.dim, r[0]);
            centered_lines(buf, r[2],
                           {Line("Write down these 12 words and keep them safe.", fg(t.error).bold()),
                            Line("Anyone with this phrase can access all your wallets.", fg(t.error))});
            std::vector<Line> words;
            // Without a revealed mnemonic the bordered box is drawn empty.
            if (app.revealed_mnemonic)
                for (auto& l : seed_lines(app.revealed_mnemonic->view()))
                    words.emplace_back(std::move(l), fg(t.warning));
            tui::Paragraph(tui::Text(std::move(words)))
                .block(tui::Block::bordered().border_style(fg(t.surface)))
                .render(r[4], buf);
            render_step_indicator(buf, t.muted, r[6], 2, 3);
            centered_lines(buf, r[8], {Line("[c] Copy  [Enter] Continue", fg(t.dim))});
            break;
        }
        // Every step other than 0 to 2 shows the seed import form.
        default: {
            auto r = box_rows(inner, 20,
                              {C::length(3), C::length(1), C::length(2), C::length(1), C::length(5), C::length(3),
                               C::length(1), C::length(1), C::length(1), C::length(1), C::length(1), C::min(0)});
            render_banner(buf, t.primary, t.dim, r[0]);
            tui::Paragraph(tui::Text(std::vector<Line>{
                               Line("Enter your existing seed phrase to restore your wallet.", fg(t.secondary)),
                               Line("Choose a passphrase to encrypt it on this device.", fg(t.muted))}))
                .alignment(tui::Alignment::Center)
                .wrap(tui::Wrap{true})
                .render(r[2], buf);
            // import_row 0 selects the seed field and any other value selects the passphrase
            // field; focused and editing are set together, so exactly one field has both.
            const bool seed_focus = app.import_row == 0;
            app.seed_phrase_input.focused = app.seed_phrase_input.editing = seed_focus;
            app.new_passphrase_input.focused = app.new_passphrase_input.editing = !seed_focus;
            secure_field(app, " Seed Phrase (12 words) ", tui::Alignment::Left, true)
                .render(r[4], buf, app.seed_phrase_input);
            secure_field(app, " Passphrase ", tui::Alignment::Left, false).render(r[5], buf, app.new_passphrase_input);
            error_line(buf, r[7], app.import_error, t);
            // Import shows step 1 of 2, while the create path shows steps 1 and 2 of 3.
            render_step_indicator(buf, t.muted, r[8], 1, 2);
            centered_lines(buf, r[10], {Line("[Tab] Switch field  [Enter] Import  [Esc] Back", fg(t.dim))});
            break;
        }
    }
}

void render_passphrase_screen(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    auto& buf = frame.buffer();
    Rect inner = screen_block(buf, frame.area(), " Unlock Wallet ", t.primary);
    using C = Constraint;
    // The rows sum to 14; row 4 holds either the passphrase field or the three-item login menu.
    auto r = box_rows(inner, 14,
                      {C::length(3), C::length(1), C::length(2), C::length(1), C::length(3), C::length(1), C::length(1),
                       C::length(1), C::length(1), C::min(0)});
    render_banner(buf, t.primary, t.dim, r[0]);
    centered_lines(buf, r[2],
                   {Line("Enter your wallet passphrase to unlock.", fg(t.secondary)),
                    Line("Keys will be held in memory for signing.", fg(t.muted))});
    if (app.login_menu_open) {
        // The field stops editing while the menu takes its place.
        app.passphrase_input.editing = false;
        const char* labels[] = {"Create new wallet", "Import seed phrase", "Login with external wallet"};
        std::vector<Line> rows;
        // A login_menu_selected outside 0 to 2 highlights no item.
        for (std::size_t i = 0; i < 3; ++i)
            rows.push_back(i == app.login_menu_selected ? Line(std::string("❯ ") + labels[i], fg(t.primary).bold())
                                                        : Line(std::string("  ") + labels[i], fg(t.secondary)));
        centered_lines(buf, r[4], std::move(rows));
        centered_lines(
            buf, r[8],
            {tui::text::help_line("[Up/Down] Select  [Enter] Choose  [Tab] Back  [Esc] Quit", t.highlight, t.muted)});
    } else {
        app.passphrase_input.editing = true;
        secure_field(app, " Passphrase ", tui::Alignment::Center, false).render(r[4], buf, app.passphrase_input);
        error_line(buf, r[6], app.gate_error, t);
        centered_lines(
            buf, r[8],
            {tui::text::help_line("[Enter] Unlock  [Tab] Use a different wallet  [Esc] Quit", t.highlight, t.muted)});
    }
}

void render_external_login(tui::Frame& frame, app::App& app) {
    const auto& t = app.theme;
    const Rect area = frame.area();
    Rect inner = screen_block(frame.buffer(), area, " Login with External Wallet ", t.primary);
    // The centred column is at most 90 columns wide.
    const std::uint16_t column_w = std::min<std::uint16_t>(inner.width, 90);

    std::vector<Line> qr_lines;
    if (!app.login_url.empty()) qr_lines = tui::qr::half_block_lines(app.login_url);
    // If any QR line is wider than the column, the whole code is swapped for a one-line hint, so q
    // becomes 1.
    for (const auto& l : qr_lines)
        if (l.width() > column_w) {
            qr_lines = {Line("Enlarge terminal for QR; [c] copies the link.", fg(t.muted))};
            break;
        }
    const auto q = static_cast<std::uint16_t>(qr_lines.size());
    // Besides the gap and the q rows, the column uses 9 fixed rows: 2 text, 1 blank, 1 blank, 2
    // link, then status, error and help.
    const auto needed = static_cast<std::uint16_t>(q + 9);
    // The gap centres the block vertically; e.g. 40 inner rows and a 21-row code give needed 30,
    // gap 5 and content 35. When it does not fit, gap is 0 and the content scrolls.
    const std::uint16_t gap = needed <= inner.height ? (inner.height - needed) / 2 : 0;
    const auto content = static_cast<std::uint16_t>(needed + gap);
    tui::scroll::fit(app.gate_scroll, content, inner.height);
    // Wheel region id 26 is registered only when the content is taller than the inner area.
    if (content > inner.height) app.scroll_regions.push_back({area.x, area.y, area.width, area.height, 26});

    auto view = tui::scroll::ScrollView::begin(inner, content, app.gate_scroll, t.background);
    const Rect ca = view.content_area();
    // The x offset centres the column within the scroll view's content area.
    const Rect column{static_cast<std::uint16_t>(ca.x + (ca.width > column_w ? (ca.width - column_w) / 2 : 0)), ca.y,
                      std::min(column_w, ca.width), ca.height};
    auto r =
        tui::Layout::vertical({Constraint::length(gap), Constraint::length(2), Constraint::length(1),
                               Constraint::length(q), Constraint::length(1), Constraint::length(2),
                               Constraint::length(1), Constraint::length(1), Constraint::length(1), Constraint::min(0)})
            .split(column);
    auto centred = [](std::vector<Line> l) {
        return tui::Paragraph(tui::Text(std::move(l))).alignment(tui::Alignment::Center);
    };
    view.render_widget(centred({Line("Open this link in a browser with an EVM wallet.", fg(t.secondary)),
                                Line("Sign the message to log in.", fg(t.muted))}),
                       r[1]);
    view.render_widget(centred(std::move(qr_lines)), r[3]);
    // Before a URL exists the status text takes the link row, so it also appears in the row below.
    const std::string& link = app.login_url.empty() ? app.login_status : app.login_url;
    view.render_widget(centred({Line(link, fg(t.primary))}).wrap(tui::Wrap{true}), r[5]);
    view.render_widget(centred({Line(app.login_status, fg(t.muted))}), r[6]);
    // The error row stays blank unless login_error is set.
    if (app.login_error) view.render_widget(centred({Line(*app.login_error, fg(t.error).bold())}), r[7]);
    view.render_widget(
        centred({tui::text::help_line("[Enter] Open in Browser  [c] Copy link  [Esc] Cancel", t.highlight, t.muted)}),
        r[8]);
    std::move(view).finish(frame);
    tui::scroll::render_scrollbar(frame, inner, app.gate_scroll, t);
}

}  // namespace vantelle::layout
