// Wallet view: net worth, the main wallet panel and the four pop-up forms.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/networks.hpp"
#include "quorral_utils/core/money.hpp"
#include "quorral_utils/tui/block.hpp"
#include "quorral_utils/tui/button.hpp"
#include "quorral_utils/tui/constraint_layout.hpp"
#include "quorral_utils/tui/format.hpp"
#include "quorral_utils/tui/paragraph.hpp"
#include "quorral_utils/tui/text.hpp"
#include "quorral_utils/tui/unicode.hpp"
#include "views/center.hpp"
#include "views/parts.hpp"

namespace vantelle::views::wallet {

namespace tui = quorral_utils::tui;
using app::App;
using app::WalletEntry;
using tui::Constraint;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;
using tui::scroll::ScrollView;

namespace {

Style fg(tui::Color c) { return Style{}.with_fg(c); }
// Saturating subtraction, so sub(3, 5) gives 0 instead of wrapping around.
std::uint16_t sub(std::uint16_t a, std::uint16_t b) { return a > b ? a - b : 0; }
// Values above 65535 are capped at 65535 rather than wrapping.
std::uint16_t clamp16(std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); }

// Characters, not bytes: the layout counts every symbol as one.
std::size_t chars(std::string_view s) {
    std::size_t n = 0;
    // Every byte except a UTF-8 continuation byte (10xxxxxx) starts a new character, so "↓" counts
    // as 1 although it takes 3 bytes.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A decimal text from the server; 0 when it does not parse.
double number(std::string_view s) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text has to parse: "12abc" and an empty string both give 0.
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return v;
}

std::string two_decimals(double v) {
    // NaN is also turned into 0, so it prints as "0.00".
    if (v == 0 || std::isnan(v)) v = 0;  // no "-0.00"
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// %.0f rounds to a whole number, e.g. 12.6 becomes "13".
std::string whole(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

// Returns the first wallet of type "Main", or nullptr when there is none.
const WalletEntry* main_wallet(const std::vector<WalletEntry>& wallets) {
    for (const auto& w : wallets)
        if (w.wallet_type == "Main") return &w;
    return nullptr;
}

// Returns nullptr for a null wallet or a missing token; otherwise it points into the wallet entry,
// which must outlive the pointer.
const std::string* balance_of(const WalletEntry* w, std::string_view token) {
    if (!w) return nullptr;
    for (const auto& b : w->balances)
        if (b.token == token) return &b.balance;
    return nullptr;
}

// Unlike main_wallet, this adds up the USDT of every "Main" wallet, and skips any balance that
// does not parse.
double main_usdt_sum(const std::vector<WalletEntry>& wallets) {
    double sum = 0;
    for (const auto& w : wallets) {
        if (w.wallet_type != "Main") continue;
        for (const auto& b : w.balances) {
            if (b.token != "USDT") continue;
            double v = 0;
            auto [end, ec] = std::from_chars(b.balance.data(), b.balance.data() + b.balance.size(), v);
            if (ec == std::errc() && end == b.balance.data() + b.balance.size()) sum += v;
        }
    }
    return sum;
}

tui::Paragraph para(std::vector<Line> lines) { return tui::Paragraph(tui::Text(std::move(lines))); }

Line blank_line() { return Line(""); }

// ---- Main wallet panel -------------------------------------------------------------

struct Activity {
    std::string label;
    char sign;
};

Activity activity_label(const std::string& type) {
    // Types that have a fixed display name; types not listed here fall back to the CamelCase split
    // below.
    static const std::pair<const char*, const char*> named[] = {{"Domain", "Domain"},
                                                                {"Storage", "Storage"},
                                                                {"Purchase", "Credits Purchase"},
                                                                {"NewsFeed", "News Feed"},
                                                                {"SttInference", "STT"},
                                                                {"TtsInference", "TTS"},
                                                                {"ChatInference", "Chat"},
                                                                {"PersonaInference", "Persona Chat"}};
    // Only Purchase, CreditAward and SpecialAward count as incoming; every other type is shown as
    // a charge.
    const char sign = type == "Purchase" || type == "CreditAward" || type == "SpecialAward" ? '+' : '-';
    for (const auto& [k, v] : named)
        if (type == k) return {v, sign};
    // Puts a space before each capital after the first, e.g. "CreditAward" becomes "Credit Award".
    std::string split;
    for (std::size_t i = 0; i < type.size(); ++i) {
        if (i > 0 && type[i] >= 'A' && type[i] <= 'Z') split += ' ';
        split += type[i];
    }
    return {split, sign};
}

std::vector<Line> activity_lines(const App& app) {
    const auto& t = app.theme;
    std::vector<Line> out;
    // Pending purchases come first, then transactions, and together they are cut off at 10 lines.
    for (const auto& p : app.state.pending_purchases) {
        if (out.size() >= 10) break;
        out.push_back(Line({Span("Purchase Credits ", fg(t.secondary)), Span("-$" + p.amount + " ", fg(t.error)),
                            Span("PENDING", fg(t.warning))}));
    }
    for (const auto& tx : app.state.credit_transactions) {
        if (out.size() >= 10) break;
        auto [label, sign] = activity_label(tx.tx_type);
        std::string amount = tx.amount;
        // Drops a leading '-' so that the sign from activity_label is the only one shown, e.g.
        // "-3.5" with '-' becomes "-$3.5".
        if (!amount.empty() && amount[0] == '-') amount.erase(0, 1);
        std::string piece = std::string(1, sign) + "$" + amount;
        Span label_piece(label + "  ", fg(t.secondary));
        // A missing status counts as empty, which gives the plain line coloured by its sign.
        const std::string status = tx.status.value_or("");
        if (status == "Failed")
            out.push_back(Line({Span("FAILED ", fg(t.error).bold()), label_piece, Span(piece, fg(t.error))}));
        else if (status == "Pending")
            out.push_back(Line({Span("PENDING ", fg(t.warning).bold()), label_piece, Span(piece, fg(t.warning))}));
        else
            out.push_back(Line({label_piece, Span(piece, fg(sign == '+' ? t.success : t.error))}));
    }
    return out;
}

Line pair(std::string_view left, std::string_view right, tui::Color right_color, std::uint16_t w,
          const tui::theme::Theme& t) {
    // The left text always uses the theme's text colour; only the right side's colour is chosen by
    // the caller.
    return tui::text::space_between_line(left, right, t.text, right_color, w, false, true);
}

// "{hours}h" of runway: the server's figure when it has one, else credits / burn.
struct Runway {
    double hours;
    bool computed;
};
Runway runway(const App& app, double credits, double burn) {
    // A positive server figure wins and is marked as not computed, so it never turns the line red.
    if (app.state.metrics.runway_hours > 0) return {app.state.metrics.runway_hours, false};
    // Both callers only get here with burn > 0 and credits > 0; e.g. 3 credits at 2/hr gives 1.5
    // h, marked computed.
    return {credits / burn, true};
}

struct Button {
    const char* key;
    const char* label;
};

}  // namespace

// main_usdt is passed in by the caller, which sums the USDT of all Main wallets, so the total can
// differ from the first Main wallet's own USDT shown below.
void render_main_wallet_panel(tui::Frame& frame, App& app, Rect area, double main_usdt) {
    const auto& t = app.theme;
    auto& buf = frame.buffer();
    tui::Block frame_block = tui::Block::bordered().border_style(fg(t.primary)).style(Style{}.with_bg(t.mantle));
    const Rect inner = frame_block.inner(area);
    frame_block.render(area, buf);
    // Below 4×10 inside the border, only the border is drawn.
    if (inner.height < 4 || inner.width < 10) return;

    const bool external = app.external_address.has_value();
    std::vector<Button> buttons;
    // With an external address only Copy Address is offered; Buy Credits and Send need the app's
    // own wallet.
    if (!external) buttons = {{"b", "Buy Credits"}, {"s", "Send"}};
    buttons.push_back({"c", "Copy Address"});
    // Each button is 18 columns wide with a 1-column gap, e.g. inner width 37 gives 38/19 = 2
    // columns; there is never fewer than one.
    const std::size_t columns = std::max<std::size_t>(1, (inner.width + 1u) / 19u);
    // Rounded-up division: 3 buttons in 2 columns need 2 rows.
    const std::size_t button_rows = (buttons.size() + columns - 1) / columns;
    // Three rows per button row, plus the separator rule and the text's top padding row; e.g. 2
    // button rows reserve 8.
    const auto reserved = static_cast<std::uint16_t>(3 * button_rows + 2);
    // The text is inset 2 columns on each side, starts one row down, and ends on the row just
    // above the rule at rule_y.
    const Rect text{static_cast<std::uint16_t>(inner.x + 2), static_cast<std::uint16_t>(inner.y + 1),
                    sub(inner.width, 4), sub(inner.height, reserved)};
    const std::uint16_t W = sub(inner.width, 4);

    const WalletEntry* main = main_wallet(app.state.wallets);
    const std::string native(app::native_symbol_for_network(app.state.settings.network));

    std::vector<Line> lines;
    lines.emplace_back(external ? "Main Wallet · External" : "Main Wallet", fg(t.text).bold());
    lines.push_back(blank_line());
    lines.push_back(tui::text::separator_line(W, t));
    lines.push_back(blank_line());
    lines.emplace_back("WALLET BALANCE", fg(t.secondary));
    lines.push_back(blank_line());
    // Falls back to the external address, or to a blank line so the rows below keep their place.
    if (main)
        lines.emplace_back(tui::format::truncate_address(main->address), fg(t.accent));
    else if (app.external_address)
        lines.emplace_back(tui::format::truncate_address(*app.external_address), fg(t.accent));
    else
        lines.push_back(blank_line());
    lines.push_back(blank_line());
    lines.push_back(pair("Total Balance", "$" + two_decimals(main_usdt), t.highlight, W, t));
    lines.push_back(blank_line());
    {
        const std::string* usdt = balance_of(main, "USDT");
        const std::string* coin = balance_of(main, native);
        std::string left1 = "USDT: ";
        std::string left2 = "$" + tui::format::format_balance(usdt ? *usdt : "0.00", true);
        std::string right1 = native + ":  ";
        std::string right2 = tui::format::format_balance(coin ? *coin : "0.00", false);
        // The gap is counted in characters, not bytes, so the native balance ends at column W;
        // when the parts are too wide, no gap is added.
        std::size_t used = chars(left1) + chars(left2) + chars(right1) + chars(right2);
        std::string gap(W > used ? W - used : 0, ' ');
        lines.push_back(Line({Span(left1, fg(t.secondary)), Span(left2, fg(t.accent)), Span(gap),
                              Span(right1, fg(t.secondary)), Span(right2, fg(t.accent))}));
    }
    lines.push_back(blank_line());
    lines.push_back(tui::text::separator_line(W, t));
    lines.push_back(blank_line());
    lines.emplace_back("CREDITS", fg(t.secondary));
    lines.push_back(blank_line());
    const double credits = number(app.state.credits_balance);
    lines.push_back(pair("Available", "$" + two_decimals(credits), t.accent, W, t));
    lines.push_back(blank_line());
    const auto& sc = app.state.special_credits;
    // A free-credit line is skipped only when its value is empty or exactly "0"; any other text,
    // "0.00" included, is shown.
    const std::pair<const char*, const std::string*> free[] = {{"+ Free Persona", &sc.free_persona_credits},
                                                               {"+ Free Domains", &sc.free_domains_credits},
                                                               {"+ Free Web Search", &sc.free_web_search_credits}};
    for (const auto& [label, value] : free) {
        if (value->empty() || *value == "0") continue;
        lines.push_back(pair(label, "$" + *value, t.success, W, t));
        lines.push_back(blank_line());
    }
    const double burn = number(app.state.metrics.burn_rate_per_hour);
    // The burn line appears only for a positive rate, and the runway is added only while credits
    // remain.
    if (burn > 0) {
        std::string s = "↓ $" + quorral_utils::money::format_dollars(burn) + "/hr";
        tui::Color colour = t.warning;
        if (credits > 0) {
            auto r = runway(app, credits, burn);
            s += "  ~" + whole(r.hours) + "h remaining";
            // Red only for a runway under 2 hours computed here from credits / burn.
            if (r.computed && r.hours < 2) colour = t.error;
        }
        lines.emplace_back(std::move(s), fg(colour));
        lines.push_back(blank_line());
    }
    lines.push_back(pair("Points", std::to_string(app.state.points_balance) + " Points", t.success, W, t));
    lines.push_back(blank_line());
    lines.push_back(tui::text::separator_line(W, t));
    lines.push_back(blank_line());
    lines.emplace_back("RECENT ACTIVITY (LAST 10)", fg(t.secondary));
    lines.push_back(blank_line());

    auto activity = activity_lines(app);
    auto& act = app.wallet_view.overview_side_scroll;
    // The activity list has its own scroll, fitted to its length with a 3-line window.
    tui::scroll::fit(act, clamp16(activity.size()), 3);
    // Index of the first activity line within the panel, used below to place its scrollbar on
    // screen.
    const std::size_t window_top = lines.size();
    if (activity.empty()) {
        lines.emplace_back("No recent activity", fg(t.muted));
    } else {
        // Only the three entries from act.offset go into the panel; the rest are reached by
        // scrolling that window.
        for (std::size_t i = act.offset; i < activity.size() && i < act.offset + 3u; ++i)
            lines.push_back(std::move(activity[i]));
    }

    auto& panel = app.wallet_view.overview_scroll;
    // The outer pane scrolls over exactly the lines built above.
    const std::uint16_t content = clamp16(lines.size());
    scrolled_pane(frame, app, text, content, panel, 6, t.mantle,
                  [&](ScrollView& v) { v.render_widget(para(std::move(lines)), v.content_area()); });

    if (activity.size() > 3) {
        // Screen row of the activity window, clipped to the text area; e.g. text.y 5, window_top
        // 30 and offset 28 give rows 7 to 9.
        const int top = text.y + static_cast<int>(window_top) - panel.offset;
        const int first = std::max<int>(top, text.y);
        const int last = std::min<int>(top + 3, text.y + text.height);
        if (last > first) {
            Rect window{text.x, static_cast<std::uint16_t>(first), text.width,
                        static_cast<std::uint16_t>(last - first)};
            // Scroll region 7 is registered only while more than three entries exist and part of
            // the window is visible.
            app.scroll_regions.push_back({window.x, window.y, window.width, window.height, 7});
            tui::scroll::render_scrollbar(frame, window, act, t);
        }
    }

    // No buttons when the panel is narrower than one 18-column button or too short for the rule.
    if (inner.width < 18) return;
    if (inner.height < reserved - 1) return;
    // Rule and button rows together fill the last reserved − 1 rows of the panel exactly.
    const auto rule_y = static_cast<std::uint16_t>(inner.y + inner.height - (reserved - 1));
    Line(Span(tui::text::separator_line(inner.width, t).plain(), fg(t.surface)))
        .render(Rect{inner.x, rule_y, inner.width, 1}, buf);
    std::size_t next = 0;
    for (std::size_t row = 0; row < button_rows; ++row) {
        const auto y = static_cast<std::uint16_t>(rule_y + 1 + 3 * row);
        // A button row that would run past the inner bottom is not drawn, nor are the rows after
        // it.
        if (y + 3 > inner.y + inner.height) break;
        for (std::size_t c = 0; c < columns && next < buttons.size(); ++c, ++next) {
            const auto x = static_cast<std::uint16_t>(inner.x + 19 * c);
            // Boxes are clipped to the panel, so a button at the right edge may be drawn cut off.
            Rect box = Rect{x, y, 18, 3}.intersection(inner);
            tui::Block b = tui::Block::bordered().border_type(tui::BorderType::Rounded).border_style(fg(t.secondary));
            Rect label = b.inner(box);
            b.render(box, buf);
            // Centred "[b] Buy Credits" style label inside the rounded box.
            para({Line({Span(std::string("[") + buttons[next].key + "]", fg(t.accent)),
                        Span(std::string(" ") + buttons[next].label, fg(t.text))})})
                .alignment(tui::Alignment::Center)
                .render(label, buf);
        }
    }
}

namespace {

// ---- Pop-up forms ------------------------------------------------------------------

void form_hint(tui::Buffer& buf, Rect row, std::string_view text, const App& app) {
    para({tui::text::help_line(text, app.theme.highlight, app.theme.muted)}).render(row, buf);
}

tui::button::Button form_button(const App& app, std::string label, bool focused) {
    tui::button::Button b;
    b.style = fg(app.theme.surface);
    b.focused_style = fg(app.theme.secondary);
    b.label_style = fg(app.theme.text);
    b.label = std::move(label);
    b.focused = focused;
    return b;
}

template <class Input>
Input input_widget(const App& app, std::string title) {
    Input f;
    static_cast<tui::input::InputLook&>(f) = field_look(app.theme, std::move(title));
    return f;
}

// One column in from each side; the width shrinks to 0 instead of wrapping around.
Rect narrower(Rect r) { return Rect{static_cast<std::uint16_t>(r.x + 1), r.y, sub(r.width, 2), r.height}; }

// A crust-filled box one column in from each side, with its lines.
void box(ScrollView& v, Rect area, std::vector<Line> lines, const App& app) {
    Rect b = narrower(area);
    v.render_widget(para(std::move(lines)).block(tui::Block().style(Style{}.with_bg(app.theme.crust))), b);
}

// "  TOKEN   | ◀  USDT  ▶" with the choice centred after the first 12 columns.
Line token_row(const tui::input::SelectInputState& s, std::uint16_t width, const App& app) {
    const auto& t = app.theme;
    const bool marked = s.focused || s.editing;
    // An out-of-range selection shows "---".
    std::string value = s.selected < s.options.size() ? s.options[s.selected] : "---";
    std::string choice = "◀  " + value + "  ▶";
    const std::size_t w = tui::unicode::display_width(choice);
    // Space left after the 12-column label and the choice, split so any odd column goes to the
    // right; e.g. width 40 and a choice 11 columns wide leave 17, split 8 and 9.
    const std::size_t free = width > 12 + w ? width - 12 - w : 0;
    return Line({Span("  TOKEN   ", fg(t.secondary)), Span("| ", fg(marked ? t.primary : t.secondary)),
                 Span(std::string(free / 2, ' ') + choice + std::string(free - free / 2, ' '),
                      fg(s.editing ? t.primary : t.secondary))});
}

Line text_row(std::string_view label, const tui::input::TextInputState& s, bool address, const App& app) {
    const auto& t = app.theme;
    const bool marked = s.focused || s.editing;
    Line l({Span(std::string(label), fg(t.secondary)), Span("| ", fg(marked ? t.primary : t.secondary))});
    // While editing, the value is shown even when empty; the placeholder appears only when the
    // field is idle and empty.
    if (s.editing || !s.value.empty()) {
        tui::Color c = s.editing ? t.highlight : address ? t.accent : t.secondary;
        l.push(Span(s.value, fg(c)));
    } else {
        l.push(Span(s.placeholder, fg(t.dim)));
    }
    // A blinking block marks the cursor at the end of the value while editing.
    if (s.editing) l.push(Span("█", fg(t.secondary).add(tui::Modifier::SlowBlink)));
    return l;
}

// The scrolled body of the send and buy-credits pop-ups; the hint goes on the last row.
template <class Draw>
void scrolled_form(tui::Frame& frame, App& app, Rect inner, std::uint16_t content, app::Scroll& scroll,
                   std::uint8_t target, std::vector<std::uint16_t> rows, std::string_view hint, Draw&& draw) {
    // Fewer than 4 rows draws nothing, not even the hint.
    if (inner.height < 4) return;
    // The bottom two rows are kept out of the scrolled area: a spacer, then the hint.
    Rect viewport{inner.x, inner.y, inner.width, static_cast<std::uint16_t>(inner.height - 2)};
    scrolled_pane(frame, app, viewport, content, scroll, target, app.theme.mantle, [&](ScrollView& v) {
        std::vector<Constraint> c;
        // parts[i] matches rows[i], with one extra filler part at the end that takes what is left.
        for (auto h : rows) c.push_back(Constraint::length(h));
        c.push_back(Constraint::min(0));
        auto parts = tui::Layout::vertical(std::move(c)).split(v.content_area());
        draw(v, parts);
    });
    form_hint(frame.buffer(), Rect{inner.x, static_cast<std::uint16_t>(inner.y + inner.height - 1), inner.width, 1},
              hint, app);
}

void render_new_agent(tui::Frame& frame, App& app) {
    auto& w = app.wallet_view;
    Rect inner = popup(frame, app, "New Agent Wallet", 50, 13);
    // r[1] is the label input, r[3] the Create button and r[5] the hint; the other parts are
    // spacing.
    auto r =
        tui::Layout::vertical({Constraint::length(1), Constraint::length(3), Constraint::length(1),
                               Constraint::length(3), Constraint::length(1), Constraint::length(1), Constraint::min(0)})
            .split(inner);
    input_widget<tui::input::TextInput>(app, " Label ").render(r[1], frame.buffer(), w.agent_label_input);
    // agent_row 1 puts the focus on Create.
    form_button(app, "Create", w.agent_row == 1).render(r[3], frame.buffer());
    form_hint(frame.buffer(), r[5], "[Enter] Create  [Esc] Cancel", app);
}

void render_send(tui::Frame& frame, App& app) {
    const auto& t = app.theme;
    auto& w = app.wallet_view;
    Rect inner = popup(frame, app, "Send", 62, 29);
    const WalletEntry* main = main_wallet(app.state.wallets);
    const std::string native(app::native_symbol_for_network(app.state.settings.network));
    const std::string* usdt = balance_of(main, "USDT");
    const std::string* coin = balance_of(main, native);
    const std::string usdt_short = tui::format::format_balance(usdt ? *usdt : "0.00", true);
    // With no balance, the native coin shows "0.00000" and USDT shows "0.00".
    const std::string coin_long = tui::format::format_balance(coin ? *coin : "0.00000", false);
    scrolled_form(
        frame, app, inner, 20, w.send_scroll, 13, {1, 5, 1, 3, 1, 5, 1, 3}, "[Enter] Submit  [Esc] Cancel",
        [&](ScrollView& v, const std::vector<Rect>& p) {
            // Width inside a box, which narrower() insets by one column on each side.
            const std::uint16_t bw = sub(p[1].width, 2);
            box(v, p[1],
                {tui::text::hint_line("DESTINATION", t), tui::text::separator_line(bw, t),
                 text_row("  ADDRESS ", w.send_address_input, true, app), tui::text::separator_line(bw, t),
                 Line("  Paste or type a wallet address.", fg(t.muted))},
                app);
            box(v, p[3],
                {tui::text::space_between_line("  Main Wallet Balance", "$" + usdt_short + "  ", t.text, t.highlight,
                                               bw, false, true),
                 blank_line(),
                 Line({Span("  USDT ", fg(t.secondary)), Span(usdt_short, fg(t.highlight)), Span("  ·  ", fg(t.muted)),
                       Span(native + " ", fg(t.secondary)), Span(coin_long, fg(t.highlight))})},
                app);
            box(v, p[5],
                {tui::text::hint_line("SEND", t), tui::text::separator_line(bw, t), token_row(w.send_token, bw, app),
                 tui::text::separator_line(bw, t), text_row("  AMOUNT  ", w.send_amount_input, false, app)},
                app);
            // send_row 3 focuses Submit.
            v.render_widget(form_button(app, "Submit", w.send_row == 3), narrower(p[7]));
        });
}

void render_refund(tui::Frame& frame, App& app) {
    const auto& t = app.theme;
    auto& w = app.wallet_view;
    Rect inner = popup(frame, app, "Refund to Main Wallet", 58, 21);
    auto r =
        tui::Layout::vertical({Constraint::length(1), Constraint::min(1), Constraint::length(1), Constraint::length(3),
                               Constraint::length(3), Constraint::length(3), Constraint::length(1),
                               Constraint::length(3), Constraint::length(1), Constraint::length(1)})
            .split(inner);
    // The destination comes from the wallet view's own wallet list, not from app.state.wallets.
    const WalletEntry* main = main_wallet(w.wallets);
    std::string to = main ? tui::format::truncate_address(main->address) : std::string("No main wallet found");
    para({Line("  To: " + to + " (Main Wallet)", fg(t.accent))}).wrap(tui::Wrap{true}).render(r[1], frame.buffer());
    input_widget<tui::input::SelectInput>(app, " From Agent Wallet ").render(r[3], frame.buffer(), w.refund_wallet);
    input_widget<tui::input::SelectInput>(app, " Token ").render(r[4], frame.buffer(), w.refund_token);
    input_widget<tui::input::TextInput>(app, " Amount ").render(r[5], frame.buffer(), w.refund_amount_input);
    // refund_row 3 focuses Submit, just as in the send form.
    form_button(app, "Submit", w.refund_row == 3).render(r[7], frame.buffer());
    form_hint(frame.buffer(), r[9], "[Enter] Submit  [Esc] Cancel", app);
}

void render_buy_credits(tui::Frame& frame, App& app) {
    const auto& t = app.theme;
    auto& w = app.wallet_view;
    Rect inner = popup(frame, app, "Buy Credits", 62, 29);
    const double burn = number(app.state.metrics.burn_rate_per_hour);
    const double credits = number(app.state.credits_balance);
    // The burn rate line is always shown, in muted colour, even when the rate is zero.
    std::string burn_text = "  ↓ $" + quorral_utils::money::format_dollars(burn) + "/hr";
    tui::Color burn_colour = t.muted;
    // The runway is added only when both the rate and the balance are positive.
    if (burn > 0 && credits > 0) {
        auto r = runway(app, credits, burn);
        burn_text += "  •  ~" + whole(r.hours) + "h remaining";
        if (r.computed && r.hours < 2) burn_colour = t.error;
    }
    scrolled_form(
        frame, app, inner, 19, w.buy_scroll, 12, {1, 5, 1, 5, 1, 3, 1, 2}, "[Enter] Purchase  [Esc] Cancel",
        [&](ScrollView& v, const std::vector<Rect>& p) {
            const std::uint16_t bw = sub(p[1].width, 2);
            box(v, p[1],
                {blank_line(),
                 tui::text::space_between_line("  Current Balance", "$" + app.state.credits_balance + "  ", t.text,
                                               t.highlight, bw, false, true),
                 blank_line(), Line(burn_text, fg(burn_colour))},
                app);
            box(v, p[3],
                {tui::text::hint_line("PURCHASE", t), tui::text::separator_line(bw, t), token_row(w.buy_token, bw, app),
                 tui::text::separator_line(bw, t), text_row("  AMOUNT  ", w.buy_amount_input, false, app)},
                app);
            // buy_row 2 focuses Purchase.
            v.render_widget(form_button(app, "Purchase", w.buy_row == 2), narrower(p[5]));
            Rect note = narrower(p[7]);
            v.render_widget(
                para({Line({Span("  Sends USDT from main wallet to purchase Vantelle Cloud credits. ", fg(t.secondary)),
                            Span("Minimum purchase: $5 (whole dollars only). 1 credit = $1 USD", fg(t.accent))})})
                    .wrap(tui::Wrap{true})
                    .block(tui::Block().style(Style{}.with_bg(t.crust))),
                note);
        });
}

}  // namespace

void render(tui::Frame& frame, App& app, Rect area) {
    const auto& t = app.theme;
    // The body is inset one column on each side and one row from the top, with no bottom margin.
    Rect body{static_cast<std::uint16_t>(area.x + 1), static_cast<std::uint16_t>(area.y + 1), sub(area.width, 2),
              sub(area.height, 1)};
    // A 2-row header for net worth and network above the wallet panel.
    auto parts = tui::Layout::vertical({Constraint::length(2), Constraint::min(0)}).split(body);

    const std::string worth = "$" + two_decimals(app::compute_net_worth(app.state));
    const std::string network(app::kNetworks[app::network_index_for_id(app.state.settings.network)].display_name);
    // 20 columns for the fixed labels "NET WORTH: " (11) and "Network: " (9), so the network name
    // ends at the right edge.
    const std::size_t used = chars(worth) + chars(network) + 20;
    std::string gap(parts[0].width > used ? parts[0].width - used : 0, ' ');
    para({Line({Span("NET WORTH: ", fg(t.secondary)), Span(worth, fg(t.highlight).bold()), Span(gap),
                Span("Network: ", fg(t.secondary)), Span(network, fg(t.highlight))})})
        .render(Rect{parts[0].x, parts[0].y, parts[0].width, std::min<std::uint16_t>(parts[0].height, 1)},
                frame.buffer());

    // The USDT total here adds up every Main wallet, not only the first.
    render_main_wallet_panel(frame, app, parts[1], main_usdt_sum(app.state.wallets));

    // The pop-up is drawn after the panel so it covers it; any other panel value shows no pop-up.
    switch (app.wallet_view.panel) {
        case app::WalletPanel::NewAgentWallet: render_new_agent(frame, app); break;
        case app::WalletPanel::Send: render_send(frame, app); break;
        case app::WalletPanel::Refund: render_refund(frame, app); break;
        case app::WalletPanel::BuyCredits: render_buy_credits(frame, app); break;
        default: break;
    }
}

}  // namespace vantelle::views::wallet
