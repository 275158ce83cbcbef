// Keys of the API keys and domains views against a scripted REST peer, and the readers of
// the key and model lists.
#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/channels.hpp"
#include "harness.hpp"
#include "input/input.hpp"
#include "input/views.hpp"
#include "net/http.hpp"
#include "records/models.hpp"

namespace vantelle {
namespace {

namespace tui = quorral_utils::tui;
using tui::KeyCode;
using tui::KeyEvent;

// Runs one key through input::handle_input on a fresh io_context, so each press finishes before
// the next starts. ctx.run() returns once the coroutine ends, and fut.get() hands back its bool or
// rethrows its exception. The receivers results_rx and actions_rx stay in scope until the return
// but are never read, so background results and user actions sent by the handler are dropped here.
bool press(app::App& app, KeyEvent key) {
    boost::asio::io_context ctx;
    auto wake = std::make_shared<app::Notifier>(ctx.get_executor());
    auto [results, results_rx] = app::Channel<BackgroundResult>::make(wake);
    auto [actions, actions_rx] = app::Channel<app::UserAction>::make(wake);
    // use_future turns the spawned coroutine into a std::future, which is how press gets the
    // handler's return value after ctx.run().
    auto fut = boost::asio::co_spawn(ctx, input::handle_input(app, key, results, actions), boost::asio::use_future);
    ctx.run();
    return fut.get();
}
// Named keys such as Enter, Esc or the arrows go through the same path as characters.
bool press(app::App& app, KeyCode code) { return press(app, KeyEvent::key(code)); }
// Sends each byte as its own character event, so letters like q reach a focused text field instead
// of a view command. The cast to unsigned char keeps bytes above 127 from turning into negative
// values.
void type(app::App& app, std::string_view text) {
    for (char c : text) press(app, KeyEvent::character(static_cast<unsigned char>(c)));
}

// Starts the scripted Node server with a JSON table of routes and publishes its port in
// VANTELLE_REST_PORT, where the REST calls under test read it. In the route tables below, a list
// gives one response per request, in order. The variable belongs to the whole process, so two live
// instances would overwrite each other's port, and either destructor would clear it.
class Scripted {
public:
    explicit Scripted(const std::string& routes) : peer_({"http/scripted_server.js", routes}) {
        ::setenv("VANTELLE_REST_PORT", std::to_string(peer_.port()).c_str(), 1);
    }
    ~Scripted() { ::unsetenv("VANTELLE_REST_PORT"); }
    // Method, path and body of every request the peer saw.
    std::vector<std::tuple<std::string, std::string, std::string>> requests() const {
        // Reads the peer's own request log through its /__requests route, as a JSON array of
        // objects.
        auto [status, body] = tui_harness::http_request(peer_.port(), "GET", "/__requests");
        std::vector<std::tuple<std::string, std::string, std::string>> out;
        for (const auto& r : nlohmann::json::parse(body))
            out.emplace_back(r["method"], r["path"], r["body"].is_string() ? r["body"].get<std::string>() : "");
        return out;
    }

private:
    // The peer server process whose port the constructor exports and requests() queries.
    tui_harness::NodePeer peer_;
};

// Signed in, focus on the center panel of `view`.
app::App in_view(app::View view) {
    // Clears the passphrase gate, sets a token and marks the session active, so commands that need
    // an unlocked wallet pass unless a test resets session_active.
    app::App app;
    app.passphrase_gate = false;
    app.admin_token = "token";
    app.state.session_active = true;
    app.view = view;
    app.focus = app::FocusPanel::Center;
    return app;
}

// Returns "" when nothing has been notified yet, so a comparison fails rather than reading past an
// empty list.
std::string last_message(const app::App& app) {
    return app.notifications.empty() ? "" : app.notifications.back().message;
}

// Of the ten elements, a, b, g, h and i survive. c lacks last_used_at, d's created_at is negative,
// e's is fractional, f's id is a number, and the last element is no object. A last_used_at of 0,
// "5" or -7 keeps the entry but reads as absent. created_at 0 is kept.
TEST(KeyList, ParseKeepsOnlyWholeElements) {
    auto list = input::parse_key_list(nlohmann::json::parse(R"({"keys": [
        {"id": "a", "key_prefix": "vk_a", "label": "one", "created_at": 10, "last_used_at": 20},
        {"id": "b", "key_prefix": "vk_b", "label": "", "created_at": 11, "last_used_at": null},
        {"id": "c", "key_prefix": "vk_c", "label": "no last used", "created_at": 12},
        {"id": "d", "key_prefix": "vk_d", "label": "neg", "created_at": -1, "last_used_at": null},
        {"id": "e", "key_prefix": "vk_e", "label": "frac", "created_at": 1.5, "last_used_at": null},
        {"id": 5, "key_prefix": "vk_f", "label": "", "created_at": 1, "last_used_at": null},
        {"id": "g", "key_prefix": "vk_g", "label": "zero", "created_at": 0, "last_used_at": 0},
        {"id": "h", "key_prefix": "vk_h", "label": "text", "created_at": 3, "last_used_at": "5"},
        {"id": "i", "key_prefix": "vk_i", "label": "minus", "created_at": 3, "last_used_at": -7},
        "not an object"]})"));
    // Five survivors in input order: a, b, g, h and i.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], (app::ApiKeyEntry{"a", "vk_a", "one", 10, 20}));
    EXPECT_EQ(list[1], (app::ApiKeyEntry{"b", "vk_b", "", 11, std::nullopt}));
    EXPECT_EQ(list[2].id, "g");
    EXPECT_FALSE(list[2].last_used_at);
    EXPECT_FALSE(list[3].last_used_at);
    EXPECT_FALSE(list[4].last_used_at);
    // A missing, null or non-array "keys" field, or a top level that is no object, gives an empty
    // list rather than an error.
    for (auto text : {R"({})", R"({"keys": {}})", R"([1])", R"({"keys": null})"})
        EXPECT_TRUE(input::parse_key_list(nlohmann::json::parse(text)).empty()) << text;
}

// Counts above 4294967295, including 2^32 and 2^64-1, clamp to that maximum. Fractional, negative
// or string counts read 0. Only string modalities are kept. Only a boolean true sets a flag, so
// the 1 for image_supports_seed reads false. A numeric price reads "0", while string prices are
// kept as written. Per-second prices keep only string values and come out sorted by key. A
// non-string id, or a top level that is not an object, gives no model.
TEST(ModelList, ReadsEveryFieldAndSaturatesCounts) {
    auto m = app::read_model_info(nlohmann::json::parse(R"({
        "id": "m", "context_length": 4294967296, "max_output_tokens": 4294967295, "frontier_rank": 4.5,
        "video_min_duration": -1, "video_max_duration": "10", "image_max_n": 18446744073709551615,
        "input_modalities": ["text", 1, null, "audio"], "output_modalities": "text",
        "video_supports_audio": true, "image_supports_seed": 1,
        "pricing": {"chat_input_price_per_1m": 3, "chat_output_price_per_1m": "15", "stt_price_per_hour": "0.3",
                    "video_price_per_second": {"b": "2", "a": "1", "c": 3}, "image_price_per_image": []}})"));
    ASSERT_TRUE(m);
    // With no "name" field the name takes the id's value.
    EXPECT_EQ(m->name, "m");
    // 2^32 and above is the largest 32-bit count, not its low bits (which would read 0).
    EXPECT_EQ(m->context_length, 4294967295u);
    EXPECT_EQ(m->max_output_tokens, 4294967295u);
    EXPECT_EQ(m->image_max_n, 4294967295u);
    EXPECT_EQ(m->frontier_rank, 0u);
    EXPECT_EQ(m->video_min_duration, 0u);
    EXPECT_EQ(m->video_max_duration, 0u);
    EXPECT_EQ(m->input_modalities, (std::vector<std::string>{"text", "audio"}));
    EXPECT_TRUE(m->output_modalities.empty());
    EXPECT_TRUE(m->video_supports_audio);
    EXPECT_FALSE(m->image_supports_seed);
    EXPECT_EQ(m->chat_input_price_per_1m, "0");
    EXPECT_EQ(m->chat_output_price_per_1m, "15");
    EXPECT_EQ(m->stt_price_per_hour, "0.3");
    EXPECT_FALSE(m->tts_price_per_1m_chars);
    EXPECT_EQ(m->video_price_per_second, (std::vector<app::PricePair>{{"a", "1"}, {"b", "2"}}));
    EXPECT_TRUE(m->image_price_per_image.empty());
    EXPECT_FALSE(app::read_model_info(nlohmann::json::parse(R"({"id": 5, "name": "x"})")));
    EXPECT_FALSE(app::read_model_info(nlohmann::json::parse(R"("m")")));
}

// Checks, with the session inactive and no keys, that d and n only notify. It then checks grid
// movement over three cards laid out two per row.
TEST(KeysKeys, GridMovesAndGuards) {
    app::App app = in_view(app::View::ApiKeys);
    app.state.session_active = false;
    press(app, KeyEvent::character('d'));
    EXPECT_EQ(last_message(app), "No API keys to delete");
    press(app, KeyEvent::character('n'));
    EXPECT_EQ(last_message(app), "Wallet must be unlocked to generate API keys");
    EXPECT_FALSE(app.keys_view.generate_open);

    app.keys_view.keys = {{"a", "vk_a", "", 1, {}}, {"b", "vk_b", "", 1, {}}, {"c", "vk_c", "", 1, {}}};
    // Offset 0, content height 20, viewport 6.
    app.keys_view.scroll = {0, 20, 6};
    app.keys_view.selected = 2;
    // From card 2, the lone card of the second row, Right has no neighbour and Down no row below,
    // so the selection stays. The offset only changes to bring the card into view.
    press(app, KeyCode::Right);
    press(app, KeyCode::Down);
    EXPECT_EQ(app.keys_view.selected, 2u);
    EXPECT_EQ(app.keys_view.scroll.offset, 7u);  // card 2 (rows 7..12) kept in a 6-row viewport
    // Up moves back two cards, one grid row, from 2 to 0, and the offset returns to the top.
    press(app, KeyCode::Up);
    EXPECT_EQ(app.keys_view.selected, 0u);
    EXPECT_EQ(app.keys_view.scroll.offset, 0u);
    press(app, KeyEvent::character('l'));  // vim keys outside text entry
    EXPECT_EQ(app.keys_view.selected, 1u);
    press(app, KeyCode::Left);
    EXPECT_EQ(app.keys_view.selected, 0u);

    // While the generated key is shown, n and d do nothing until Enter dismisses it.
    app.state.external_address = "0xabc";
    app.keys_view.new_key = std::string("vk_full");
    press(app, KeyEvent::character('n'));
    press(app, KeyEvent::character('d'));
    EXPECT_FALSE(app.keys_view.generate_open);
    EXPECT_FALSE(app.keys_view.delete_confirm_open);
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.keys_view.new_key);
    // Upper-case N opens the generate pop-up too, with the label field already in edit mode.
    press(app, KeyEvent::character('N'));
    EXPECT_TRUE(app.keys_view.generate_open);
    EXPECT_TRUE(app.keys_view.label_input.editing);
    EXPECT_EQ(app.keys_view.label_input.placeholder, "Key label...");
}

// Walks a failed and then a successful generate, then a failed and a successful revoke, against
// scripted responses. It then compares the exact request log.
TEST(KeysKeys, GenerateShowsOnceAndRevokeNeedsTheConfirmation) {
    Scripted peer(R"({
      "/api/keys/generate": [{"status": 500, "json": {"error": "backend down"}}, {"status": 200, "json": {"key": "vk_secret_full"}}],
      "/api/keys": [{"status": 200, "json": {"keys": [{"id": "k1", "key_prefix": "vk_sec", "label": "my q key", "created_at": 5, "last_used_at": null}]}},
                    {"status": 200, "json": {"keys": []}}],
      "/api/keys/k1": [{"status": 404, "json": {"error": "no such key"}}, {"status": 204}]
    })");
    app::App app = in_view(app::View::ApiKeys);
    // n opens the pop-up and Enter with an empty label is refused locally, with no request.
    press(app, KeyEvent::character('n'));
    press(app, KeyCode::Enter);
    EXPECT_EQ(last_message(app), "Label cannot be empty");
    // The field keeps the leading and trailing blanks. The request body below carries the trimmed
    // "my q key".
    type(app, "  my q key ");  // q is typed, not a quit
    EXPECT_EQ(app.keys_view.label_input.value, "  my q key ");
    press(app, KeyCode::Enter);
    // The first generate gets 500, and the server's error text is appended to the message. The
    // pop-up stays open so Enter can retry.
    EXPECT_EQ(last_message(app), "Failed to generate key: backend down");
    EXPECT_TRUE(app.keys_view.generate_open);
    // The second generate succeeds. The pop-up closes, the field is cleared, the full key is held
    // in new_key, and the list is refetched. That refetch takes the first /api/keys response, one
    // key with prefix vk_sec.
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.keys_view.generate_open);
    EXPECT_TRUE(app.keys_view.label_input.value.empty());
    EXPECT_EQ(app.keys_view.new_key, "vk_secret_full");
    EXPECT_EQ(app.notifications.back().message, "API key generated");
    ASSERT_EQ(app.keys_view.keys.size(), 1u);
    EXPECT_EQ(app.keys_view.keys[0].key_prefix, "vk_sec");
    press(app, KeyCode::Esc);  // dismissed by the dispatcher: gone for good
    EXPECT_FALSE(app.keys_view.new_key);

    // d opens the confirmation for the selected key and records its id in pending_delete.
    press(app, KeyEvent::character('d'));
    EXPECT_TRUE(app.keys_view.delete_confirm_open);
    EXPECT_EQ(app.keys_view.pending_delete, "k1");
    // The first DELETE gets 404. The confirmation stays open with the server's message.
    press(app, KeyCode::Enter);
    EXPECT_EQ(last_message(app), "Failed to revoke key: no such key");
    EXPECT_TRUE(app.keys_view.delete_confirm_open);
    // The second DELETE gets 204. The dialog closes, the pending id is cleared, and the list is
    // refetched with the second, empty /api/keys response. The selection falls back to 0.
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.keys_view.delete_confirm_open);
    EXPECT_FALSE(app.keys_view.pending_delete);
    EXPECT_EQ(last_message(app), "API key revoked");
    EXPECT_TRUE(app.keys_view.keys.empty());
    EXPECT_EQ(app.keys_view.selected, 0u);

    auto seen = peer.requests();
    // Both generate attempts send the trimmed label. Only the successful generate and the
    // successful revoke are followed by a list GET.
    std::vector<std::tuple<std::string, std::string, std::string>> want{
        {"POST", "/api/keys/generate", R"({"label":"my q key"})"},
        {"POST", "/api/keys/generate", R"({"label":"my q key"})"},
        {"GET", "/api/keys", ""},
        {"DELETE", "/api/keys/k1", ""},
        {"DELETE", "/api/keys/k1", ""},
        {"GET", "/api/keys", ""}};
    EXPECT_EQ(seen, want);
}

// A key id containing slashes is refused before any request is sent. The confirmation stays open
// and the peer log stays empty.
TEST(KeysKeys, IdsThatAreNoPathSegmentAreNotSent) {
    Scripted peer(R"({})");
    app::App app = in_view(app::View::ApiKeys);
    app.keys_view.keys = {{"../wallet/export", "vk_x", "", 1, {}}};
    press(app, KeyEvent::character('d'));
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.keys_view.delete_confirm_open);
    EXPECT_EQ(last_message(app), "Failed to revoke key: invalid key id");
    EXPECT_TRUE(peer.requests().empty());
}

// The id doubles as the subdomain, so dom("d1", ...) names d1.vantelle.ai, the name the messages
// below quote.
app::UiDomainEntry dom(std::string id, std::optional<std::uint16_t> port, bool active) {
    app::UiDomainEntry d;
    d.id = id;
    d.full_domain = id + ".vantelle.ai";
    d.local_port = port;
    d.tunnel_active = active;
    return d;
}

// Four cards sit three to a row, so card 3, "d", is alone in the second row. Right and Down leave
// it selected. The offset becomes 9, the second row's start in a 17-row content, so its card fits
// the 8-row viewport.
TEST(DomainsKeys, GridMovesAndPopupRows) {
    app::App app = in_view(app::View::Domains);
    app.state.domains = {dom("a", {}, false), dom("b", {}, false), dom("c", {}, false), dom("d", 10005, false)};
    app.domains_view.selected = 3;
    // Offset 0, content height 17, viewport 8.
    app.domains_view.scroll = {0, 17, 8};
    press(app, KeyCode::Right);
    press(app, KeyCode::Down);
    EXPECT_EQ(app.domains_view.selected, 3u);
    EXPECT_EQ(app.domains_view.scroll.offset, 9u);
    // Up moves three cards back, from 3 to 0. Down returns to 3, whose port 10005 matters next.
    press(app, KeyCode::Up);
    EXPECT_EQ(app.domains_view.selected, 0u);
    EXPECT_EQ(app.domains_view.scroll.offset, 0u);
    press(app, KeyCode::Down);
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.domains_view.manage_open);
    // Assign opens at the domain's port; Right stops at 99.
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.domains_view.assign_open);
    EXPECT_EQ(app.domains_view.port_index, 5u);
    for (int i = 0; i < 120; ++i) press(app, KeyCode::Right);
    EXPECT_EQ(app.domains_view.port_index, 99u);
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.domains_view.assign_open);
    EXPECT_TRUE(app.domains_view.manage_open);
    // Unreserve waits for a second Enter; Down in between cancels the first.
    press(app, KeyCode::Down);
    press(app, KeyCode::Down);
    press(app, KeyCode::Down);
    press(app, KeyCode::Enter);
    EXPECT_TRUE(app.domains_view.release_confirm_open);
    press(app, KeyCode::Up);
    EXPECT_FALSE(app.domains_view.release_confirm_open);
    press(app, KeyCode::Down);
    press(app, KeyCode::Enter);
    // Esc first cancels the armed confirmation, leaving the manage pop-up open. A second Esc
    // closes the pop-up.
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.domains_view.release_confirm_open);
    EXPECT_TRUE(app.domains_view.manage_open);
    press(app, KeyCode::Esc);
    EXPECT_FALSE(app.domains_view.manage_open);

    // Connect is row 1 and disconnect row 2. Each refusal is checked with the manage pop-up still
    // open afterwards.
    struct Case {
        std::optional<std::uint16_t> port;
        bool active;
        std::size_t row;
        std::string message;
    };
    for (const auto& c : {Case{{}, false, 1, "Assign a port first"}, Case{10001, true, 1, "Tunnel already connected"},
                          Case{10001, false, 2, "Tunnel not connected"}}) {
        app.state.domains = {dom("x", c.port, c.active)};
        app.domains_view.selected = 0;
        press(app, KeyCode::Enter);
        for (std::size_t i = 0; i < c.row; ++i) press(app, KeyCode::Down);
        press(app, KeyCode::Enter);
        EXPECT_EQ(last_message(app), c.message);
        EXPECT_TRUE(app.domains_view.manage_open);
        press(app, KeyCode::Esc);
    }
}

// Runs reserve, assign, connect, disconnect and release against scripted responses, then compares
// the request log.
TEST(DomainsKeys, ReserveAssignConnectRelease) {
    Scripted peer(R"({
      "/api/domains/reserve": [{"status": 409, "json": {"error": "Subdomain taken"}}, {"status": 200, "json": {}}],
      "/api/domains/d1/assign": [{"status": 500}, {"status": 200, "json": {}}],
      "/api/domains/d1/connect": {"status": 200, "json": {}},
      "/api/domains/d1/disconnect": {"status": 500},
      "/api/domains/release": {"status": 200, "json": {}}
    })");
    app::App app = in_view(app::View::Domains);
    app.state.session_active = false;
    press(app, KeyEvent::character('n'));
    EXPECT_EQ(last_message(app), "Wallet must be unlocked to reserve domains");
    app.state.session_active = true;
    press(app, KeyEvent::character('n'));
    ASSERT_TRUE(app.domains_view.reserve_open);
    // Input made only of blanks is refused locally with an inline error and no request.
    type(app, "   ");
    press(app, KeyCode::Enter);
    EXPECT_EQ(app.domains_view.reserve_error, "Subdomain cannot be empty");
    // Typing clears the inline error. The inner blank survives into the request body and into the
    // success message.
    type(app, "my q");  // inner blanks kept, q typed
    EXPECT_FALSE(app.domains_view.reserve_error);
    press(app, KeyCode::Enter);
    // The 409's error text is shown inside the pop-up, which stays open. The next Enter resends
    // and gets 200, which closes it and clears the field.
    EXPECT_EQ(app.domains_view.reserve_error, "Subdomain taken");
    EXPECT_TRUE(app.domains_view.reserve_open);
    press(app, KeyCode::Enter);
    EXPECT_FALSE(app.domains_view.reserve_open);
    EXPECT_TRUE(app.domains_view.reserve_input.value.empty());
    EXPECT_EQ(last_message(app), "Reserved my q.vantelle.ai");

    // With no port on the domain the picker starts at index 0, port 10000, so two Rights send
    // 10002.
    app.state.domains = {dom("d1", std::nullopt, false)};
    press(app, KeyCode::Enter);  // manage
    press(app, KeyCode::Enter);  // assign pop-up at 10000
    press(app, KeyCode::Right);
    press(app, KeyCode::Right);
    press(app, KeyCode::Enter);
    // A 500 without a JSON body gives the generic message. The picker closes, but manage stays
    // open.
    EXPECT_EQ(last_message(app), "Failed to assign port");
    EXPECT_FALSE(app.domains_view.assign_open);
    EXPECT_TRUE(app.domains_view.manage_open);
    // The picker reopens at 10000 because the domain record still has no port. One Right sends
    // 10001, and success closes manage.
    press(app, KeyCode::Enter);
    press(app, KeyCode::Right);
    press(app, KeyCode::Enter);
    EXPECT_EQ(last_message(app), "Assigned port 10001 to d1.vantelle.ai");
    EXPECT_FALSE(app.domains_view.manage_open);

    // Connect, row 1, needs a port and an inactive tunnel. It sends an empty POST and closes
    // manage.
    app.state.domains = {dom("d1", 10001, false)};
    press(app, KeyCode::Enter);
    press(app, KeyCode::Down);
    press(app, KeyCode::Enter);
    EXPECT_EQ(last_message(app), "Connecting tunnel for d1.vantelle.ai");
    EXPECT_FALSE(app.domains_view.manage_open);

    // Disconnect, row 2, fails with 500 and leaves manage open. Down to row 3, then two Enters,
    // arms and then confirms the release.
    app.state.domains = {dom("d1", 10001, true)};
    press(app, KeyCode::Enter);
    press(app, KeyCode::Down);
    press(app, KeyCode::Down);
    press(app, KeyCode::Enter);
    EXPECT_EQ(last_message(app), "Failed to disconnect tunnel");
    EXPECT_TRUE(app.domains_view.manage_open);
    press(app, KeyCode::Down);
    press(app, KeyCode::Enter);
    press(app, KeyCode::Enter);
    EXPECT_EQ(last_message(app), "Unreserved d1.vantelle.ai");
    EXPECT_FALSE(app.domains_view.manage_open);

    // Reserve sends the subdomain and release sends the domain id in its body. Connect and
    // disconnect have no body.
    std::vector<std::tuple<std::string, std::string, std::string>> want{
        {"POST", "/api/domains/reserve", R"({"subdomain":"my q"})"},
        {"POST", "/api/domains/reserve", R"({"subdomain":"my q"})"},
        {"POST", "/api/domains/d1/assign", R"({"port":10002})"},
        {"POST", "/api/domains/d1/assign", R"({"port":10001})"},
        {"POST", "/api/domains/d1/connect", ""},
        {"POST", "/api/domains/d1/disconnect", ""},
        {"POST", "/api/domains/release", R"({"domain_id":"d1"})"}};
    EXPECT_EQ(peer.requests(), want);
}

}  // namespace
}  // namespace vantelle
