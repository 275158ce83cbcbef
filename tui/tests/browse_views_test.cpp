// Frame fixtures of the dashboard, quick panel, API keys, domains and models views:
// exact texts, colours, card geometry and scroll bookkeeping on an in-memory buffer.
#include <gtest/gtest.h>

#include "frame_fixture.hpp"
#include "views/center.hpp"

namespace vantelle {
namespace {

namespace tui = quorral_utils::tui;
using testing::Drawn;
using testing::signed_in;
using testing::trim;
using tui::Rect;

// One view drawn alone into an area that starts at the buffer's origin.
template <class Render>
Drawn draw_view(app::App& app, std::uint16_t w, std::uint16_t h, Render&& render) {
    // Each draw gets a fresh buffer the size of the area. scroll_regions is emptied first, so
    // region() sees only what this draw registered.
    Drawn d{tui::Buffer::empty(Rect{0, 0, w, h})};
    tui::Frame frame(d.buffer);
    app.scroll_regions.clear();
    render(frame, app, Rect{0, 0, w, h});
    return d;
}
// Keys, domains, models, dashboard and quick-panel renderers, each drawn alone at the origin.
Drawn keys_view(app::App& app, std::uint16_t w, std::uint16_t h) {
    return draw_view(app, w, h, [](auto& f, auto& a, Rect r) { views::keys::render(f, a, r); });
}
Drawn domains_view(app::App& app, std::uint16_t w, std::uint16_t h) {
    return draw_view(app, w, h, [](auto& f, auto& a, Rect r) { views::domains::render(f, a, r); });
}
Drawn models_view(app::App& app, std::uint16_t w, std::uint16_t h) {
    return draw_view(app, w, h, [](auto& f, auto& a, Rect r) { views::inference::render(f, a, r); });
}
Drawn dashboard(app::App& app, std::uint16_t w, std::uint16_t h) {
    return draw_view(app, w, h, [](auto& f, auto& a, Rect r) { views::dashboard::render(f, a, r); });
}
Drawn panel(app::App& app, std::uint16_t w, std::uint16_t h) {
    return draw_view(app, w, h, [](auto& f, auto& a, Rect r) { quick_panel::render(f, a, r); });
}

// The id is "id-" plus the prefix. The default creation time 1700000000 prints as 2023-11-14 22:13
// UTC in the cards below.
app::ApiKeyEntry key(std::string prefix, std::string label, std::uint64_t created = 1700000000,
                     std::optional<std::uint64_t> used = std::nullopt) {
    return {"id-" + prefix, std::move(prefix), std::move(label), created, used};
}

// The id is "d-" plus the name, and the full domain is the name exactly as passed.
app::UiDomainEntry domain(std::string name, std::optional<std::uint16_t> port = std::nullopt, bool active = false,
                          std::string kind = "", bool verified = false) {
    app::UiDomainEntry d;
    d.id = "d-" + name;
    d.full_domain = std::move(name);
    d.local_port = port;
    d.tunnel_active = active;
    d.kind = std::move(kind);
    d.verified = verified;
    return d;
}

// The display name is "Model " plus the id, so card texts below read e.g. "Model gpt-x".
app::ModelInfo model(std::string id, std::vector<std::string> in, std::vector<std::string> out) {
    app::ModelInfo m;
    m.id = id;
    m.name = "Model " + id;
    m.input_modalities = std::move(in);
    m.output_modalities = std::move(out);
    return m;
}

// The headline doubles as the id. Every item has source "Wire", which the news card checks look
// for.
app::NewsItemCompact news(std::string headline, std::uint64_t ts = 1700000000) {
    app::NewsItemCompact n;
    n.id = headline;
    n.headline = std::move(headline);
    n.source = "Wire";
    n.category = "tech";
    n.timestamp = ts;
    return n;
}

// Returns the first region registered for the target this draw, or nullptr when the view
// registered none.
const app::ScrollRegion* region(const app::App& app, std::uint8_t target) {
    for (const auto& r : app.scroll_regions)
        if (r.target == target) return &r;
    return nullptr;
}

// ---- API keys -------------------------------------------------------------------

TEST(KeysView, EmptyListText) {
    // With no keys the view shows the title, an empty line, the notice and the n hint. It
    // registers no wheel region and draws no delete hint.
    app::App app;
    auto d = keys_view(app, 60, 12);
    EXPECT_EQ(d.text(0, 0, 10), "  API KEYS");
    EXPECT_EQ(d.cell(2, 0).fg, app.theme.secondary);
    EXPECT_EQ(trim(d.row(1)), "");
    EXPECT_EQ(d.text(0, 2, 24), "  No API keys configured");
    EXPECT_EQ(d.cell(2, 2).fg, app.theme.muted);
    EXPECT_EQ(d.text(0, 4, 38), "  Press [n] to generate a new API key ");
    EXPECT_EQ(d.cell(2, 4).fg, app.theme.dim);
    EXPECT_TRUE(app.scroll_regions.empty());
    EXPECT_TRUE(d.find("[d] Delete").empty());
}

// Three keys lay out as two cards in the first row and one in the second, with key 0 selected by
// default.
TEST(KeysView, ThreeCardsInTwoRows) {
    app::App app;
    app.keys_view.keys = {key("vk_abc", "laptop", 1700000000, 1700003600), key("vk_def", ""), key("vk_ghi", "ci")};
    auto d = keys_view(app, 80, 20);
    // Cards 37 wide ((80 - 6) / 2), the second 39 columns right, rows 7 apart, from row 2.
    std::string top = "╭";
    for (int i = 0; i < 35; ++i) top += "─";
    EXPECT_EQ(d.text(2, 2, 37), top + "╮");
    EXPECT_EQ(d.cell(2, 2).fg, app.theme.primary);
    EXPECT_EQ(d.cell(3, 3).bg, app.theme.mantle);
    // Text lines start two columns inside the card and are 33 wide.
    EXPECT_EQ(d.text(4, 3, 33), "vk_abc" + std::string(21, ' ') + "laptop");
    EXPECT_EQ(d.cell(4, 3).fg, app.theme.accent);
    EXPECT_TRUE(tui::contains(d.cell(4, 3).modifier, tui::Modifier::Bold));
    EXPECT_EQ(d.cell(36, 3).fg, app.theme.text);
    EXPECT_EQ(d.cell(4, 4).fg, app.theme.surface);
    // 1700000000 prints as 22:13 UTC. The last use, 3600 seconds later, prints an hour on.
    EXPECT_EQ(d.text(4, 5, 33), "Created:     2023-11-14 22:13 UTC");
    EXPECT_EQ(d.text(4, 6, 33), "Last used:   2023-11-14 23:13 UTC");
    EXPECT_EQ(d.cell(4, 5).fg, app.theme.muted);
    EXPECT_EQ(d.cell(36, 6).fg, app.theme.highlight);
    // Unselected cards: mantle, no border; an empty label reads "(no label)"; never used reads "Never".
    EXPECT_EQ(d.text(41, 2, 3), "   ");
    EXPECT_EQ(d.cell(41, 2).bg, app.theme.mantle);
    // An empty label prints as the ten-column "(no label)": 6 + 17 + 10 = 33. A missing last use
    // prints "Never".
    EXPECT_EQ(d.text(43, 3, 33), "vk_def" + std::string(17, ' ') + "(no label)");
    EXPECT_EQ(d.text(43, 6, 33), "Last used:" + std::string(18, ' ') + "Never");
    // The third card's text is on row 10, seven rows below row 3. The right column of that row
    // stays empty.
    EXPECT_EQ(d.text(4, 10, 6), "vk_ghi");
    EXPECT_EQ(d.text(43, 10, 6), "      ");
    // Two card rows of 6 with a gap of 1 give 13. That is below the 18-row viewport, so no wheel
    // region (target 2) is registered.
    EXPECT_EQ(app.keys_view.scroll.content_height, 13);
    EXPECT_EQ(app.keys_view.scroll.viewport_height, 18);
    EXPECT_EQ(region(app, 2), nullptr);
    // The hint sits on the last row, with its bracketed keys in accent and the words in dim.
    EXPECT_EQ(trim(d.row(19)), "[n] Generate key  [d] Delete selected  [Enter] Copy key prefix");
    EXPECT_EQ(d.text(0, 19, 3), "  [");
    EXPECT_EQ(d.cell(2, 19).fg, app.theme.accent);
    EXPECT_EQ(d.cell(5, 19).fg, app.theme.dim);
}

// Each case counts the rows where the hint and the prefixes appear. find returns row indices, so
// the two prefixes on one row count once.
TEST(KeysView, SelectionHintAndNarrowCards) {
    struct Case {
        std::uint16_t w, h;
        std::size_t selected;
        bool hint;
        bool text;
    };
    // 3 and 4 rows show only the selected card's top border (the hint covers the fourth row).
    for (auto c : {Case{60, 3, 0, false, false}, Case{60, 4, 0, true, false}, Case{21, 12, 9, true, false},
                   Case{22, 12, 9, true, true}}) {
        app::App app;
        app.keys_view.keys = {key("vk_a", "x"), key("vk_b", "y")};
        app.keys_view.selected = c.selected;
        auto d = keys_view(app, c.w, c.h);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(d.find("[n] Generate key").size(), c.hint ? 1u : 0u);
        EXPECT_EQ(d.find("vk").size(), c.text ? 1u : 0u);
        if (c.selected > 1) {
            // A selection beyond the list marks the last card.
            const std::uint16_t card_w = (c.w - 6) / 2;
            EXPECT_EQ(d.text(static_cast<std::uint16_t>(2 + card_w + 2), 2, 1), "╭");
        }
    }
}

// Seven keys make four card rows: 4 x 6 + 3 gaps = 27. With a viewport of 10 the offset of 500
// clamps to 27 - 10 = 17. The wheel region covers everything below the title row, 60 by 11 from
// row 1.
TEST(KeysView, ScrolledGridRegistersTheWheel) {
    app::App app;
    for (int i = 0; i < 7; ++i) app.keys_view.keys.push_back(key("vk_" + std::to_string(i), "k"));
    app.keys_view.scroll.offset = 500;
    auto d = keys_view(app, 60, 12);
    EXPECT_EQ(app.keys_view.scroll.content_height, 27);
    EXPECT_EQ(app.keys_view.scroll.offset, 17);
    auto r = region(app, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::tuple(r->x, r->y, r->width, r->height), std::tuple(0, 1, 60, 11));
    EXPECT_EQ(d.text(59, 11, 1), "▐");  // scrolled to the end: thumb at the bottom
}

// Draws the whole screen, so the pop-ups are laid over the keys view.
TEST(KeysView, Popups) {
    app::App app;
    signed_in(app);
    app.view = app::View::ApiKeys;
    app.keys_view.keys = {key("vk_abc", "")};
    app.keys_view.generate_open = true;
    app.keys_view.label_input.focused = app.keys_view.label_input.editing = true;
    auto d = testing::draw(app, 100, 30);
    auto title = d.find(" Generate API Key ");
    ASSERT_EQ(title.size(), 1u);
    const std::uint16_t top = title[0];
    // A 10-row pop-up centred in 30 rows starts at (30 - 10) / 2 = 10, and its title sits on that
    // border row.
    EXPECT_EQ(top, 10);  // 10 rows high, centred in 30
    EXPECT_EQ(d.text(23, top + 1, 42), "  Enter a label to identify this API key: ");
    EXPECT_EQ(d.cell(25, top + 1).fg, app.theme.dim);
    EXPECT_EQ(d.cell(25, top + 3).fg, app.theme.primary);  // the field is being edited
    EXPECT_EQ(d.find("[Enter] Generate  [Esc] Cancel").size(), 1u);

    // The new-key box covers the generate box; a 26-column frame shows 15 characters and "...".
    app.keys_view.new_key = std::string("vk_live_0123456789abcdefghijklmnop");
    d = testing::draw(app, 100, 30);
    EXPECT_EQ(d.find(" New API Key Generated ").size(), 1u);
    EXPECT_EQ(d.find("vk_live_0123456789abcdefghijklmnop").size(), 1u);
    // 59 characters in a 58-column pop-up: the full stop is cut.
    EXPECT_EQ(d.find("  Copy this key now. You will not be able to see it again│").size(), 1u);
    // Only the modals are drawn, into a 26-column area, to exercise the cut key.
    auto small = draw_view(app, 26, 20, [](auto& f, auto& a, Rect) { views::keys::render_modals(f, a); });
    EXPECT_EQ(small.find("vk_live_0123456...").size(), 1u);

    app.keys_view.generate_open = false;
    app.keys_view.new_key.reset();
    app.keys_view.delete_confirm_open = true;
    d = testing::draw(app, 100, 30);
    EXPECT_EQ(d.find(" Delete Key: vk_abc ").size(), 1u);
    // An empty label shows as "(no label)" inside parentheses, hence the doubled brackets.
    auto key_row = d.find("  Key: vk_abc  ((no label))");
    ASSERT_EQ(key_row.size(), 1u);
    EXPECT_EQ(d.find("  This will permanently revoke this API key.").size(), 1u);
    // The view's hint line also turns to the confirmation.
    EXPECT_EQ(d.find("[Enter] Confirm delete  [Esc] Cancel").size(), 2u);
}

// ---- Domains --------------------------------------------------------------------

TEST(DomainsView, EmptyTextWithPrice) {
    // The hourly cost is printed as given when it reads as a number. "abc" prints as 0.
    for (auto [cost, shown] : {std::pair{"0.0125", "0.0125"}, std::pair{"abc", "0"}}) {
        app::App app;
        app.state.domain_hourly_cost = cost;
        auto d = domains_view(app, 100, 14);
        EXPECT_EQ(d.text(0, 0, 9), "  DOMAINS");
        EXPECT_EQ(d.cell(2, 0).fg, app.theme.secondary);
        EXPECT_EQ(trim(d.row(2)), "No domains reserved");
        EXPECT_EQ(d.cell(2, 2).fg, app.theme.muted);
        EXPECT_EQ(trim(d.row(4)), "Press [n] to reserve a new domain");
        EXPECT_EQ(trim(d.row(6)), "Domains are subdomains under vantelle.ai (e.g. moon.vantelle.ai)");
        EXPECT_EQ(trim(d.row(7)), "or custom domains you own at your own registrar.");
        EXPECT_EQ(trim(d.row(8)), "Each domain costs $" + std::string(shown) + "/hour and acts as a reverse proxy");
        EXPECT_EQ(trim(d.row(9)), "tunnel to a local port on your machine.");
        EXPECT_EQ(d.cell(2, 9).fg, app.theme.dim);
        EXPECT_TRUE(app.scroll_regions.empty());
    }
}

// Four domains with selection 1. Three columns of (80 - 8) / 3 = 24 start at 2, 28 and 54. Rows
// start at 2 and 11, so the content is 8 + 1 + 8 = 17.
TEST(DomainsView, FourCardsGeometryAndTexts) {
    app::App app;
    app.state.domain_hourly_cost = "0.05";
    app.state.domains = {domain("moon.vantelle.ai", 10005, true),
                         domain("shop.example.com", std::nullopt, false, "external", true),
                         domain("blog.example.org", 10001, false, "external", false), domain("d4.vantelle.ai")};
    app.domains_view.selected = 1;
    auto d = domains_view(app, 80, 30);
    // col = (80 - 8) / 3 = 24; columns at 2, 28, 54; rows at 2 and 11.
    EXPECT_EQ(app.domains_view.scroll.content_height, 17);
    // The selected card's corners: 28 + 24 - 1 = 51 and 2 + 8 - 1 = 9.
    EXPECT_EQ(d.text(28, 2, 1), "┌");
    EXPECT_EQ(d.text(51, 9, 1), "┘");
    EXPECT_EQ(d.cell(28, 2).fg, app.theme.primary);
    EXPECT_EQ(d.text(2, 2, 1), " ");
    EXPECT_EQ(d.cell(2, 2).bg, app.theme.mantle);
    // Text starts two columns inside each card, 20 wide.
    EXPECT_EQ(d.text(4, 3, 20), "moon.vantelle.ai    ");
    EXPECT_EQ(d.cell(4, 3).fg, app.theme.accent);
    EXPECT_EQ(d.cell(4, 4).fg, app.theme.surface);
    EXPECT_EQ(d.text(4, 5, 9), "Connected");
    EXPECT_EQ(d.cell(4, 5).fg, app.theme.success);
    EXPECT_EQ(d.text(4, 7, 11), "Port: 10005");
    EXPECT_EQ(d.cell(4, 7).fg, app.theme.muted);
    EXPECT_EQ(d.cell(10, 7).fg, app.theme.highlight);
    EXPECT_EQ(d.text(4, 8, 14), "Cost: $0.05/hr");
    // A verified custom domain: "  custom" only and free; an unverified one also "  unverified".
    EXPECT_EQ(d.text(30, 3, 20), "shop.example.com  cu");
    EXPECT_EQ(d.cell(48, 3).fg, app.theme.muted);
    EXPECT_EQ(d.text(30, 5, 12), "Disconnected");
    EXPECT_EQ(d.cell(30, 5).fg, app.theme.error);
    EXPECT_EQ(d.text(30, 7, 20), "Port: No port assign");  // cut at the text width
    EXPECT_EQ(d.text(30, 8, 10), "Cost: Free");
    // The unverified tag does not fit in 20 columns, so the combined line is never drawn whole.
    EXPECT_EQ(d.find("blog.example.org  custom  unverified").size(), 0u);  // cut at 20 columns
    EXPECT_EQ(d.text(4, 12, 14), "d4.vantelle.ai");
    // The hint is on the last row. Content 17 fits, so no wheel region (target 3) is registered.
    EXPECT_EQ(d.text(0, 29, 80).substr(0, 29), "  [n] Reserve  [Enter] Manage");
    EXPECT_EQ(d.cell(2, 29).fg, app.theme.accent);
    EXPECT_EQ(region(app, 3), nullptr);

    // At 140 columns the whole tag line fits. "unverified" starts after 16 + 2 + 6 + 2 columns and
    // is drawn in the error colour.
    app::App wide;
    wide.state.domains = {domain("blog.example.org", std::nullopt, false, "external", false)};
    auto w = domains_view(wide, 140, 14);
    auto rows = w.find("blog.example.org  custom  unverified");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(w.cell(4 + 16 + 2 + 6 + 2, rows[0]).fg, wide.theme.error);
}

// Two domains. Heights 3 and 4 force a wheel region, and only 4 leaves room for the hint. Width 31
// gives cards of (31 - 8) / 3 = 7 with no text, while 32 gives 8, and "a.va" fits in the four text
// columns.
TEST(DomainsView, SmallAreas) {
    struct Case {
        std::uint16_t w, h;
        bool hint, text, region;
    };
    for (auto c : {Case{80, 3, false, false, true}, Case{80, 4, true, false, true}, Case{31, 30, true, false, false},
                   Case{32, 30, true, true, false}}) {
        app::App app;
        app.state.domains = {domain("a.vantelle.ai"), domain("b.vantelle.ai")};
        auto d = domains_view(app, c.w, c.h);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(d.find("[n] Reserve").size(), c.hint ? 1u : 0u);
        EXPECT_EQ(!d.find("a.va").empty(), c.text);
        EXPECT_EQ(region(app, 3) != nullptr, c.region);
    }
}

// The manage pop-up with the cursor on row 3. The port and tunnel state, the enabled actions and
// the state colour all follow from port and tunnel_active.
TEST(DomainsView, ManagePopupStates) {
    struct Case {
        std::optional<std::uint16_t> port;
        bool active;
        std::string port_text, state;
        bool connect, disconnect;
        std::string_view state_colour;
    };
    for (const auto& c : {Case{10005, false, "10005", "Disconnected", true, false, "warning"},
                          Case{std::nullopt, false, "---", "---", false, false, "muted"},
                          Case{std::nullopt, true, "---", "Connected", false, true, "success"}}) {
        app::App app;
        app.state.domains = {domain("moon.vantelle.ai", c.port, c.active)};
        app.domains_view.manage_open = true;
        app.domains_view.manage_row = 3;
        auto d = draw_view(app, 100, 30, [](auto& f, auto& a, Rect) { views::domains::render_modals(f, a); });
        auto title = d.find(" moon.vantelle.ai ");
        ASSERT_EQ(title.size(), 1u);
        // A 50 x 12 pop-up centred on 100 x 30 puts its left edge at 25 and its top at 9.
        const std::uint16_t top = title[0], left = 25;  // 50 x 12 centred on 100 x 30
        EXPECT_EQ(top, 9);
        const std::string first = "  Port: " + c.port_text + "    Tunnel: " + c.state;
        EXPECT_EQ(d.text(left + 1, top + 1, static_cast<std::uint16_t>(first.size())), first);
        // "  Port: " is 8 columns and "    Tunnel: " is 12, so the state starts 20 + len(port)
        // after the inner edge.
        const std::uint16_t state_x = static_cast<std::uint16_t>(left + 1 + 20 + c.port_text.size());
        const auto& t = app.theme;
        EXPECT_EQ(d.cell(state_x, top + 1).fg, c.state_colour == "warning" ? t.warning
                                               : c.state_colour == "muted" ? t.muted
                                                                           : t.success);
        EXPECT_EQ(d.text(left + 1, top + 3, 15), "    Assign Port");
        EXPECT_EQ(d.cell(left + 5, top + 3).fg, t.text);
        // Connect is enabled only with a port and an inactive tunnel. Disconnect is enabled only
        // with an active tunnel.
        EXPECT_EQ(d.cell(left + 5, top + 4).fg, c.connect ? t.text : t.muted);
        EXPECT_EQ(d.cell(left + 5, top + 5).fg, c.disconnect ? t.text : t.muted);
        EXPECT_EQ(d.text(left + 1, top + 6, 20), "  > Unreserve Domain");
        EXPECT_EQ(d.cell(left + 3, top + 6).fg, t.primary);
        EXPECT_EQ(d.find("[Enter] Select  [Esc] Close").size(), 1u);
    }
}

// The reserve preview trims the input, so "  moon " previews moon.vantelle.ai. An inline error
// replaces the preview, and blank input shows none.
TEST(DomainsView, ReserveAndAssignPopups) {
    app::App app;
    app.domains_view.reserve_open = true;
    app.domains_view.reserve_input.value = "  moon ";
    auto d = domains_view(app, 100, 30);
    EXPECT_EQ(d.find(" Reserve Domain ").size(), 1u);
    EXPECT_EQ(d.find("No domains reserved").size(), 1u);  // the pop-up lies over the empty text
    EXPECT_EQ(d.find("  Preview: moon.vantelle.ai").size(), 1u);
    app.domains_view.reserve_error = "Subdomain taken";
    d = domains_view(app, 100, 30);
    EXPECT_EQ(d.find("Preview").size(), 0u);
    auto err = d.find("  Subdomain taken");
    ASSERT_EQ(err.size(), 1u);
    app.domains_view.reserve_error.reset();
    app.domains_view.reserve_input.value = "   ";
    d = domains_view(app, 100, 30);
    EXPECT_EQ(d.find("Preview").size(), 0u);

    app::App a;
    a.state.domains = {domain("moon.vantelle.ai", 10005)};
    a.domains_view.manage_open = a.domains_view.assign_open = true;
    // Index 42 shows as port 10042. The domain's current port is listed under the picker.
    a.domains_view.port_index = 42;
    d = domains_view(a, 100, 30);
    EXPECT_EQ(d.find(" Assign Port ").size(), 1u);
    auto picker = d.find("  [<] Port 10042 [>]");
    ASSERT_EQ(picker.size(), 1u);
    EXPECT_EQ(d.find("  Currently assigned: port 10005").size(), 1u);
    // With no domains neither the manage nor the assign pop-up is drawn, though both flags are
    // still set.
    a.state.domains.clear();
    d = domains_view(a, 100, 30);
    EXPECT_EQ(d.find("Currently").size(), 0u);
    EXPECT_EQ(d.find(" moon.vantelle.ai ").size(), 0u);  // no manage pop-up without domains
}

// ---- Models ---------------------------------------------------------------------

TEST(ModelsView, TabsAndEmptyTexts) {
    // With no models, the tab row brackets the current category, Chat. The empty-list notice and
    // the backend note follow.
    app::App app;
    auto d = models_view(app, 100, 20);
    EXPECT_EQ(d.text(0, 0, 8), "  MODELS");
    EXPECT_EQ(trim(d.row(2)), "[Chat]    Audio (STT)     Speech (TTS)     Video     Image     [/] switch");
    EXPECT_EQ(d.cell(2, 2).fg, app.theme.accent);
    EXPECT_EQ(d.cell(11, 2).fg, app.theme.muted);
    EXPECT_EQ(trim(d.row(5)), "No models available");
    EXPECT_EQ(trim(d.row(7)), "Models are configured on the backend server");
    EXPECT_EQ(d.cell(2, 7).fg, app.theme.dim);

    // Neither model's modalities match exactly: "Text " and "Text" differ from "text". All five
    // tabs therefore show their own empty notice.
    app.inference_view.models = {model("m", {"Text "}, {"text"}), model("v", {"text"}, {"Text"})};
    for (std::uint8_t c = 0; c < 5; ++c) {
        app.inference_view.category = c;
        d = models_view(app, 100, 20);
        const char* texts[] = {"No chat models configured", "No audio (STT) models configured",
                               "No speech (TTS) models configured", "No video models configured",
                               "No image models configured"};
        EXPECT_EQ(trim(d.row(5)), texts[c]);
    }
    app.inference_view.category = 3;
    d = models_view(app, 100, 20);
    EXPECT_EQ(trim(d.row(2)), "Chat     Audio (STT)     Speech (TTS)    [Video]    Image     [/] switch");
}

// Four models. img outputs images and is left out of Chat, which leaves three chat cards.
TEST(ModelsView, ChatCardsGeometryAndSelection) {
    app::App app;
    auto a = model("gpt-x", {"text", "audio"}, {"text"});
    a.context_length = 128000;
    a.max_output_tokens = 4096;
    a.frontier_rank = 3;
    a.chat_input_price_per_1m = "2.50";
    a.chat_output_price_per_1m = "10";
    app.inference_view.models = {a, model("b", {"text"}, {"text"}), model("img", {"text"}, {"image"}),
                                 model("c", {"text"}, {"text"})};
    // Selection 7 exceeds the three chat models and is drawn on the last one, c. That card sits in
    // the second row at row 16.
    app.inference_view.selected = 7;
    auto d = models_view(app, 80, 30);
    // half = (80 - 6) / 2 = 37; cards at columns 2 and 41, rows 5 and 16.
    EXPECT_EQ(app.inference_view.scroll.content_height, 21);
    EXPECT_EQ(app.inference_view.scroll.viewport_height, 25);
    EXPECT_EQ(region(app, 8), nullptr);
    EXPECT_EQ(d.text(2, 16, 1), "┌");  // the third chat model is drawn selected
    EXPECT_EQ(d.cell(2, 16).fg, app.theme.primary);
    EXPECT_EQ(d.text(2, 5, 1), " ");
    EXPECT_EQ(d.cell(2, 5).bg, app.theme.crust);
    EXPECT_EQ(d.text(4, 6, 11), "Model gpt-x");
    EXPECT_EQ(d.cell(4, 6).fg, app.theme.accent);
    EXPECT_EQ(d.text(4, 8, 9), "ID: gpt-x");
    EXPECT_EQ(d.cell(8, 8).fg, app.theme.dim);
    // A rank of 0 prints "N/A" in dim. Counts get thousands separators, and prices print as their
    // stored strings.
    EXPECT_EQ(d.text(4, 9, 8), "Rank: #3");
    EXPECT_EQ(d.cell(10, 9).fg, app.theme.success);
    EXPECT_EQ(d.text(4, 10, 16), "Context: 128,000");
    EXPECT_EQ(d.cell(13, 10).fg, app.theme.highlight);
    EXPECT_EQ(d.text(4, 11, 17), "Max output: 4,096");
    EXPECT_EQ(d.text(4, 12, 23), "Input:  $2.50/1M tokens");
    EXPECT_EQ(d.text(4, 13, 21), "Output: $10/1M tokens");
    EXPECT_EQ(d.text(43, 9, 9), "Rank: N/A");
    EXPECT_EQ(d.cell(49, 9).fg, app.theme.dim);
    EXPECT_EQ(d.find("Model img").size(), 0u);

    // The same model under Audio (STT), with the tab's own lines.
    app.inference_view.category = 1;
    d = models_view(app, 80, 30);
    EXPECT_EQ(d.text(4, 10, 17), "Price: $0/hour   ");
    EXPECT_EQ(d.text(4, 11, 25), "Billing: per audio minute");

    // 21 columns or fewer: bare blocks; 22 leaves four columns of text.
    d = models_view(app, 21, 30);
    EXPECT_EQ(d.find("Mode").size(), 0u);
    d = models_view(app, 22, 30);
    EXPECT_EQ(d.find("Mode").size(), 1u);
}

// Video pairs keep their stored order. Durations print as min-max and lists print space-separated.
TEST(ModelsView, VideoAndImageLines) {
    app::App app;
    auto v = model("vid", {"text"}, {"video", "image"});
    v.video_price_per_second = {{"1080p", "0.1"}, {"720p", "0.05"}};
    v.video_min_duration = 2;
    v.video_max_duration = 10;
    v.video_supports_audio = true;
    v.video_aspect_ratios = {"16:9", "9:16"};
    v.video_resolutions = {"720p", "1080p"};
    app.inference_view.models = {v};
    app.inference_view.category = 3;
    auto d = models_view(app, 100, 30);
    EXPECT_EQ(d.text(4, 10, 37), "Price: 1080p $0.1/s  720p $0.05/s    ");
    EXPECT_EQ(d.text(4, 11, 28), "Duration: 2-10s   Audio: yes");
    EXPECT_EQ(d.cell(22, 11).fg, app.theme.muted);
    EXPECT_EQ(d.text(4, 12, 18), "Aspect: 16:9 9:16 ");
    EXPECT_EQ(d.text(4, 13, 23), "Resolution: 720p 1080p ");
    app.inference_view.category = 4;
    d = models_view(app, 100, 30);
    // The same model under Image has no image prices, and the image fields read at their defaults:
    // Max n 1, Seed no.
    EXPECT_EQ(d.text(4, 10, 28), "Price: no pricing configured");
    EXPECT_EQ(d.text(4, 11, 19), "Max n: 1   Seed: no");
}

// ---- Dashboard ------------------------------------------------------------------

app::App dashboard_app() {
    // The main wallet is listed second, after the agent. Its balances hold one that is not a
    // number. The points balance is negative.
    app::App app;
    app.state.settings.network = "polygon";
    app::WalletEntry main{"w1",
                          "Main",
                          "Main",
                          "0x1234567890abcdef1234567890abcdef12345678",
                          {{"USDT", "12.5"}, {"POL", "1.25"}, {"USDC", "bad"}}};
    app::WalletEntry agent{"w2", "Agent", "bot", "0xagent", {{"USDT", "7.5"}}};
    app.state.wallets = {agent, main};
    app.state.credits_balance = "3.13";
    app.state.points_balance = -5;
    return app;
}

TEST(DashboardView, WalletSectionAndPageRows) {
    app::App app = dashboard_app();
    // With three balances the wallet section W is 23 rows. The page is 23 + 5 + 59 = 87 rows,
    // which fits 120, so no page wheel region (target 17) is registered.
    auto d = dashboard(app, 100, 120);
    // Three balances: W = 23, B = 8; page 23 + 5 + 59 = 87 rows, all shown.
    EXPECT_EQ(app.dashboard_scrolls[0].content_height, 87);
    EXPECT_EQ(region(app, 17), nullptr);
    EXPECT_EQ(d.text(2, 0, 9), "Dashboard");
    EXPECT_EQ(d.text(2, 2, 95), "Wallet" + std::string(95 - 6 - 7, ' ') + "Polygon");
    EXPECT_TRUE(tui::contains(d.cell(2, 2).modifier, tui::Modifier::Bold));
    EXPECT_EQ(d.cell(94, 2).fg, app.theme.secondary);
    // Inner rectangle from row 5, one column in.
    EXPECT_EQ(d.text(3, 5, 93), "Net Worth:" + std::string(93 - 10 - 6, ' ') + "$23.13");
    EXPECT_EQ(d.cell(95, 5).fg, app.theme.success);
    EXPECT_EQ(d.cell(3, 7).bg, app.theme.crust);
    // The address is shortened to its first eight and last four characters.
    EXPECT_EQ(d.text(4, 7, 91), "Main Wallet" + std::string(91 - 11 - 15, ' ') + "0x123456...5678");
    EXPECT_EQ(d.text(4, 10, 91), "USDT" + std::string(91 - 4 - 6, ' ') + "$12.50");
    EXPECT_EQ(d.text(4, 12, 91), "POL" + std::string(91 - 3 - 8, ' ') + "1.25 POL");
    // A balance that cannot be read is printed as written and muted.
    EXPECT_EQ(d.text(4, 14, 91), "USDC" + std::string(91 - 4 - 7, ' ') + "bad POL");
    EXPECT_EQ(d.cell(4, 14).fg, app.theme.muted);
    // Credits box at I.y + B + 3 = 16, points four rows below.
    EXPECT_EQ(d.text(4, 17, 91), "Credits" + std::string(91 - 7 - 5, ' ') + "$3.13");
    // The negative points balance prints unchanged, still in the success colour.
    EXPECT_EQ(d.text(4, 21, 91), "Points" + std::string(91 - 6 - 6, ' ') + "-5 pts");
    EXPECT_EQ(d.cell(94, 21).fg, app.theme.success);
    EXPECT_EQ(d.text(2, 27, 5), "Usage");
    EXPECT_EQ(d.text(2, 48, 7), "Domains");
    EXPECT_EQ(d.text(3, 51, 19), "No domains reserved");
    EXPECT_EQ(d.text(2, 54, 5), "Feeds");
    EXPECT_EQ(d.text(3, 57, 93), "News Feed" + std::string(93 - 9 - 12, ' ') + "Unsubscribed");
    EXPECT_EQ(d.text(3, 60, 93), "Last Update" + std::string(93 - 11 - 11, ' ') + "No data yet");
    EXPECT_EQ(d.text(3, 62, 14), "No recent news");

    app::App none;
    auto e = dashboard(none, 100, 120);
    // Without a main wallet, W shrinks to 18 and the page to 82. The slot reads "(not created)".
    EXPECT_EQ(none.dashboard_scrolls[0].content_height, 82);  // W = 18 without a main wallet
    EXPECT_EQ(e.text(4, 9, 13), "(not created)");
}

TEST(DashboardView, TokenCounts) {
    // Below 1000 the number is plain, and from 1000 it is in K with one decimal. 999999 reads
    // 1000.0K, since M starts only at 1,000,000.
    for (auto [n, text] : {std::pair<std::uint64_t, const char*>{0, "0"},
                           {999, "999"},
                           {1000, "1.0K"},
                           {999999, "1000.0K"},
                           {1000000, "1.0M"},
                           {25500000, "25.5M"}})
        EXPECT_EQ(views::dashboard::format_token_count(n), text);
}

TEST(DashboardView, UsageCardsAndClockLabels) {
    app::App app;
    // A UTC-5 offset. The fourteen buckets start at 00:30 UTC and are five minutes apart. The last
    // holds a negative count.
    app.utc_offset_secs = -18000;
    auto& hourly = app.state.metrics_time_series.hourly_buckets;
    for (int i = 0; i < 14; ++i) {
        app::HistoryBucket b;
        b.timestamp = 1700006400 + 1800 + 300 * static_cast<std::uint64_t>(i);  // 00:30 UTC and on
        b.chat_tokens = i == 13 ? -40 : 100;
        hourly.push_back(b);
    }
    // The last twelve buckets give 11 x 100 + 0 = 1100, printed as 1.1K.
    auto d = dashboard(app, 100, 120);
    // The last twelve buckets: eleven of 100 and one negative counted as 0.
    EXPECT_EQ(d.find(" 1.1K tokens (last 1 hour)").size(), 1u);
    EXPECT_EQ(d.find(" 0 tokens (last 24 hours)").size(), 1u);
    EXPECT_EQ(d.find("Hourly Token Usage").size(), 1u);
    // The last bar is labelled with the local clock time: 00:30 + 13 x 5 min UTC at UTC-5.
    EXPECT_EQ(d.find("20:35").size(), 1u);
    EXPECT_EQ(d.find("19:30").size(), 0u);  // only every third bar counted back from the last
    hourly.resize(1);
    d = dashboard(app, 100, 120);
    EXPECT_EQ(d.find("19:30").size(), 1u);
}

// Seven domains, of which d0 has no port and d1 is connected, and eleven news items. Drawn at
// height 200 so the whole page fits.
TEST(DashboardView, DomainGridAndNewsListScroll) {
    app::App app;
    for (int i = 0; i < 7; ++i)
        app.state.domains.push_back(
            domain("d" + std::to_string(i) + ".vantelle.ai",
                   i == 0 ? std::optional<std::uint16_t>() : std::optional<std::uint16_t>(10000 + i), i == 1));
    for (int i = 0; i < 11; ++i) app.state.news_items.push_back(news("Headline " + std::to_string(i)));
    app.state.domain_hourly_cost = "0.01";
    auto d = dashboard(app, 100, 200);
    // D = 7 x 2 + 6 = 20; grid content 20, viewport 14; news content 79, viewport 23.
    EXPECT_EQ(app.dashboard_scrolls[1].content_height, 20);
    EXPECT_EQ(app.dashboard_scrolls[1].viewport_height, 14);
    EXPECT_EQ(app.dashboard_scrolls[2].content_height, 79);
    EXPECT_EQ(app.dashboard_scrolls[2].viewport_height, 23);
    // The domain grid region starts 18 + 25 + 5 = 48 rows down, one column in. It is 93 wide, with
    // a 14-row viewport.
    auto grid = region(app, 18);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(std::tuple(grid->x, grid->y, grid->width, grid->height), std::tuple(3, 18 + 25 + 5, 93, 14));
    auto list = region(app, 19);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->y, 18 + 20 + 26 + 3 + 5);
    EXPECT_EQ(d.text(2, 43, 7), "Domains");
    EXPECT_EQ(d.text(96, 43, 1), "7");
    // One of seven domains is connected, and the cost line repeats the hourly price.
    EXPECT_EQ(d.text(3, 46, 42), "Connected: 1/7   Cost $0.01/hr each       ");
    // Cards of (92 - 4) / 3 = 29 columns (the grid gives its last column to the bar), 7 rows apart.
    EXPECT_EQ(d.cell(3, 48).bg, app.theme.crust);
    EXPECT_EQ(d.text(4, 49, 15), "d0.vantelle.ai ");
    // A domain without a port shows a dash. The second card's text starts at 35, which is 4 + 29 +
    // 2.
    EXPECT_EQ(d.text(4, 52, 7), "Port  —");
    EXPECT_EQ(d.text(35, 51, 9), "Connected");
    EXPECT_EQ(d.text(35, 52, 11), "Port  10001");
    EXPECT_EQ(d.text(4, 56, 14), "d3.vantelle.ai");
    // News cards: rounded crust boxes 7 rows, 8 apart.
    const std::uint16_t news_top = 18 + 20 + 26 + 3 + 5;
    EXPECT_EQ(d.text(3, news_top, 1), "╭");
    EXPECT_EQ(d.text(5, news_top + 1, 4), "Wire");
    EXPECT_EQ(d.text(5, news_top + 3, 10), "Headline 0");
    EXPECT_EQ(d.text(5, news_top + 11, 10), "Headline 1");

    // Page scrolled so that the first three news rows lie above the screen.
    app.dashboard_scrolls[0].offset = news_top + 3;
    app.dashboard_scrolls[2].offset = 4;
    d = dashboard(app, 100, 20);
    // Drawing leaves both offsets as they were, and the list offset is restored after its own
    // clipped draw.
    EXPECT_EQ(app.dashboard_scrolls[0].offset, news_top + 3);
    EXPECT_EQ(app.dashboard_scrolls[2].offset, 4);  // restored after the draw
    list = region(app, 19);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->y, 0);
    EXPECT_EQ(list->height, 20);
    // The band starts at list row 4 + 3 = 7: the second card's top border is the first screen row.
    EXPECT_EQ(d.text(3, 1, 1), "╭");
    EXPECT_EQ(d.text(5, 4, 10), "Headline 1");
}

// The empty dashboard's 82 rows fit 90. The stale offset 30 is reset to 0 and no page region is
// registered. At 40 rows the page overflows and registers one.
TEST(DashboardView, ShortPageKeepsNoOffset) {
    app::App app;
    app.dashboard_scrolls[0].offset = 30;
    dashboard(app, 100, 90);
    EXPECT_EQ(app.dashboard_scrolls[0].offset, 0);
    EXPECT_EQ(region(app, 17), nullptr);
    dashboard(app, 100, 40);
    ASSERT_NE(region(app, 17), nullptr);
}

// ---- Quick panel ----------------------------------------------------------------

TEST(QuickPanel, WalletTab) {
    // Net worth counts the main USDT 12.5 plus credits 10 = $22.50. ETH and the agent's 100 are
    // left out. Runway is 10 / 2.5 = 4 hours.
    app::App app;
    app.state.wallets = {
        {"w", "Main", "Main", "0x1234567890abcdef1234567890abcdef12345678", {{"USDT", "12.5"}, {"ETH", "0.5"}}},
        {"a", "Agent", "bot", "0xagent", {{"USDT", "100"}}}};
    app.state.credits_balance = "10";
    app.state.metrics.burn_rate_per_hour = "2.5";
    app.state.points_balance = 42;
    app.focus = app::FocusPanel::QuickPanel;
    auto d = panel(app, 22, 40);
    EXPECT_EQ(d.text(0, 0, 1), "┌");
    EXPECT_EQ(d.cell(0, 0).fg, app.theme.primary);
    EXPECT_EQ(d.text(1, 1, 5), " Info");
    EXPECT_EQ(d.find("◀ Wallet ▶").size(), 1u);
    EXPECT_EQ(d.cell(1, 2).fg, app.theme.surface);
    // Content from row 3; main box 7 rows at 4, credits box 7 rows at 12, points at 20.
    EXPECT_EQ(d.text(1, 3, 10), " Net Worth");
    EXPECT_EQ(d.text(1, 5, 7), " $22.50");  // main USDT and credits only, agents left out
    EXPECT_EQ(d.cell(2, 5).fg, app.theme.highlight);
    EXPECT_EQ(d.text(1, 7, 12), " Main Wallet");
    EXPECT_EQ(d.text(1, 9, 16), " 0x123456...5678");
    EXPECT_EQ(d.text(1, 11, 12), " USDT $12.50");
    EXPECT_EQ(d.text(1, 13, 10), " ETH  0.50");
    EXPECT_EQ(d.text(1, 15, 8), " Credits");
    EXPECT_EQ(d.text(1, 17, 4), " $10");
    EXPECT_EQ(d.text(1, 19, 10), " ↓ $2.5/hr");
    EXPECT_EQ(d.cell(2, 19).fg, app.theme.warning);
    EXPECT_EQ(d.text(1, 21, 14), " ~4h remaining");
    EXPECT_EQ(d.cell(2, 21).fg, app.theme.muted);
    EXPECT_EQ(d.text(1, 23, 7), " Points");
    EXPECT_EQ(d.text(1, 25, 10), " 42 Points");
    // The main box is 7 rows, the credits box 7 with both burn lines, and points 9.
    EXPECT_EQ(app.quick_panel_scroll.content_height, 7 + 7 + 9);

    struct Case {
        const char *credits, *burn;
        double runway;
        std::vector<std::string> lines;
        std::uint16_t box;
    };
    // Runway 0 makes the panel compute credits / burn, 4 / 2.5 = 1.6, printed ~2h. A positive
    // runway_hours is printed directly as ~7h. Zero credits leave only the burn line, a 5-row box.
    // Zero burn leaves a 3-row box.
    for (const auto& c :
         {Case{"4", "2.5", 0, {" ↓ $2.5/hr", " ~2h remaining"}, 7}, Case{"4", "2.5", 7.4, {" ~7h remaining"}, 7},
          Case{"0", "2.5", 0, {" ↓ $2.5/hr"}, 5}, Case{"10", "0", 0, {}, 3}}) {
        app.state.credits_balance = c.credits;
        app.state.metrics.burn_rate_per_hour = c.burn;
        app.state.metrics.runway_hours = c.runway;
        d = panel(app, 22, 40);
        for (const auto& l : c.lines) EXPECT_EQ(d.find(l).size(), 1u) << l;
        EXPECT_EQ(d.find("remaining").size(), c.box == 7 ? 1u : 0u);
        EXPECT_EQ(app.quick_panel_scroll.content_height, 7 + c.box + 9);
    }
    app.state.metrics.runway_hours = 0;
    app.state.credits_balance = "4";
    app.state.metrics.burn_rate_per_hour = "2.5";
    d = panel(app, 22, 40);
    // A two-hour runway is drawn in the error colour.
    EXPECT_EQ(d.cell(2, d.find("~2h")[0]).fg, app.theme.error);
}

// Tab 1, Feeds: unsubscribed shows two lines and a content height of 3. Subscribed with three
// items gives 34.
TEST(QuickPanel, FeedsAndDomainsTabs) {
    app::App app;
    app.quick_panel.selected = 1;
    auto d = panel(app, 22, 30);
    EXPECT_EQ(d.text(1, 3, 19), " News: Unsubscribed");
    EXPECT_EQ(d.cell(2, 3).fg, app.theme.muted);
    EXPECT_EQ(d.text(1, 5, 14), " Feed inactive");
    EXPECT_EQ(app.quick_panel_scroll.content_height, 3);

    app.state.feeds_active = true;
    app.state.news_items = {news("First story"), news("Second"), news("Third")};
    d = panel(app, 22, 30);
    EXPECT_EQ(app.quick_panel_scroll.content_height, 34);
    EXPECT_EQ(d.text(1, 3, 17), " News: Subscribed");
    EXPECT_EQ(d.cell(2, 3).fg, app.theme.success);
    EXPECT_EQ(d.text(1, 5, 1), "╭");
    EXPECT_EQ(d.text(3, 6, 4), "Wire");
    EXPECT_EQ(d.text(3, 8, 11), "First story");
    // 34 rows overflow the 26-row viewport, so a scroll bar takes the last column. Its region is
    // registered only on the next draw, once the heights are stored.
    EXPECT_EQ(d.text(20, 5, 1), "▐");  // 34 rows in a 26-row viewport: scroll bar in the last column
    // The wheel region appears from the draw after the heights are known.
    EXPECT_EQ(region(app, 1), nullptr);
    d = panel(app, 22, 30);
    auto r = region(app, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::tuple(r->x, r->y, r->width, r->height), std::tuple(0, 0, 22, 30));

    // Tab 2, Domains, with the scroll state reset. It shows a placeholder, then the overview
    // counts and one block per domain: 17 rows for two.
    app.quick_panel.selected = 2;
    app.quick_panel_scroll = {};
    d = panel(app, 22, 30);
    EXPECT_EQ(d.text(1, 3, 8), " Domains");
    EXPECT_EQ(d.text(1, 5, 13), " (no domains)");
    EXPECT_EQ(d.cell(2, 5).fg, app.theme.secondary);
    app.state.domains = {domain("moon.vantelle.ai", 10005, true), domain("x.vantelle.ai")};
    d = panel(app, 22, 30);
    EXPECT_EQ(app.quick_panel_scroll.content_height, 17);
    EXPECT_EQ(d.text(1, 3, 9), " Overview");
    EXPECT_EQ(d.text(1, 5, 9), " Total: 2");
    EXPECT_EQ(d.text(1, 6, 13), " Connected: 1");
    EXPECT_EQ(d.cell(13, 6).fg, app.theme.success);
    EXPECT_EQ(d.text(1, 8, 17), " moon.vantelle.ai");
    EXPECT_EQ(d.text(1, 10, 10), " Connected");
    EXPECT_EQ(d.text(1, 12, 11), " Port 10005");
    // The second domain has no port. Its text starts at row 18, outside the 26-row viewport that
    // begins at row 3.
    EXPECT_EQ(d.text(1, 18, 17), " No port assigned");
    EXPECT_EQ(d.cell(1, 18).fg, app.theme.text);
    EXPECT_EQ(d.cell(2, 18).fg, app.theme.highlight);
}

// Nine columns draw only the frame. At ten the eight content columns show " Net Wor".
TEST(QuickPanel, NarrowPanelDrawsOnlyTheFrame) {
    app::App app;
    auto d = panel(app, 9, 20);
    EXPECT_EQ(d.text(0, 0, 1), "┌");
    EXPECT_EQ(d.find("Net Worth").size(), 0u);
    d = panel(app, 10, 20);
    EXPECT_EQ(d.find(" Net Wor").size(), 1u);  // eight content columns
}

}  // namespace
}  // namespace vantelle
