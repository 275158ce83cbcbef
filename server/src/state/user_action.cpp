/*
 * Decodes client commands from JSON and dispatches them against the application state. The reader
 * accepts two forms. One is an object tagged by a "type" key in any position. The other is an
 * array whose first element is the type and whose remaining elements are the variant's fields in
 * record order. Both forms turn the type text into a variant index through kTypeNames, and
 * read_variant then reads that alternative. take_action applies the decoded action to AppState and
 * returns a pending save when settings changed, so the caller can write it outside the lock;
 * handle_action does both steps in one call.
 */
#include "state/user_action.hpp"

#include <array>

#include "quorral_utils/core/log.hpp"
#include "state/app_state.hpp"

namespace vantelle_server::state {

namespace json = quorral_utils::json;

namespace {
constexpr std::string_view kTarget = "vantelle_server::state";

// The index into this array is the variant number, so the names must stay in the same order as
// UserAction::Variant.
constexpr std::array<std::string_view, std::variant_size_v<UserAction::Variant>> kTypeNames{
    "Navigate",        "UpdateSettings", "FundAgent", "Withdraw",         "PurchaseCredits",      "SubscribeNews",
    "UnsubscribeNews", "Unlock",         "Lock",      "SetMetricsWindow", "SetMetricsChartPreset"};

// Only these exact, case-sensitive texts are accepted; any other value turns the matching setter
// into a no-op.
bool is_metrics_window(std::string_view w) { return w == "1H" || w == "24H" || w == "7D" || w == "30D"; }
bool is_chart_preset(std::string_view p) { return p == "all" || p == "cost" || p == "usage"; }

// The variant's fields following the tag in the array form.
template <class V>
void read_array_fields(json::Reader& r, V& v, std::string_view type) {
    // Alternatives without a record (SubscribeNews, UnsubscribeNews, Lock) skip the field loop and
    // only require the array to close.
    if constexpr (json::JsonRecord<V>) {
        constexpr auto spec = json_record(json::tag<V>{});
        std::size_t count = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        // Each field takes the next array element. If elements run out, an
                        // invalid-length error reports how many fields were read and how many the
                        // record has. Example: ["Withdraw","ETH"] fails after 1 of 2.
                        if (!r.next_element(false))
                            json::detail::invalid_length(r, count, "variant UserAction::" + std::string(type),
                                                         spec.size);
                        auto& m = v.*(f.member);
                        json::Codec<std::remove_cvref_t<decltype(m)>>::read(r, m);
                        ++count;
                    }(),
                    ...);
            },
            spec.fields);
    }
    // The array must close right after the last field.
    r.end_array_exact();
}

template <std::size_t I = 0>
void read_variant(json::Reader& r, std::size_t index, bool array_form, UserAction::Variant& out) {
    if constexpr (I < std::variant_size_v<UserAction::Variant>) {
        if (I != index) return read_variant<I + 1>(r, index, array_form, out);
        using V = std::variant_alternative_t<I, UserAction::Variant>;
        V v{};
        if (array_form) {
            read_array_fields(r, v, kTypeNames[I]);
        } else if constexpr (json::JsonRecord<V>) {
            json::Codec<V>::read(r, v);  // "type" is skipped like any other key
        } else {
            // In the object form, the object of a fieldless alternative is skipped as a whole,
            // whatever keys it holds.
            r.skip_value();
        }
        out = std::move(v);
    }
}

std::size_t variant_index(json::Reader& r, const std::string& type) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == type) return i;
    // The error message lists every known type name.
    r.fail(json::unknown_variant_text(type, std::vector<std::string_view>(kTypeNames.begin(), kTypeNames.end())));
}

template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
}  // namespace

std::string_view UserAction::type_name() const { return kTypeNames[value.index()]; }

quorral_utils::error::Result<UserAction> read_user_action(std::string_view text) {
    return json::from_str<UserAction>(text);
}

void AppState::handle_action(UserAction action) {
    if (auto pending = take_action(std::move(action)))
        if (auto s = pending->write(); !s) QU_LOG_ERROR(kTarget, "Failed to save settings: {}", s.error().display());
}

// Only actions that change settings fill in a PendingSave. The others log or change in-memory
// state, so the result is empty for them.
std::optional<PendingSave> AppState::take_action(UserAction action) {
    std::optional<PendingSave> pending;
    // prepare_save is called after the setting has been changed, so the save reflects the new
    // value.
    auto save_settings = [&] { pending = prepare_save(); };
    std::visit(
        overloaded{
            [&](action::Navigate& a) {
                QU_LOG_INFO(kTarget, "TUI navigated to: {}", a.view);
                // The flag is true only when the latest navigation was exactly "Metrics".
                metrics_view_active = a.view == "Metrics";
            },
            [&](action::UpdateSettings& a) {
                // Keys the client did not send keep their values; an unknown
                // network is refused with the whole update.
                if (auto s = apply_settings_update(a.settings); !s) {
                    // A refused update does not schedule a save.
                    QU_LOG_ERROR(kTarget, "Refused settings update: {}", s.error().display());
                    return;
                }
                save_settings();
            },
            [&](action::FundAgent& a) {
                QU_LOG_INFO(kTarget, "Fund agent {} with {} {}", a.agent_wallet_id, a.amount, a.token);
            },
            [&](action::Withdraw& a) { QU_LOG_INFO(kTarget, "Withdraw {} {} to cold wallet", a.amount, a.token); },
            [&](action::PurchaseCredits& a) {
                QU_LOG_INFO(kTarget, "Purchase ${} credits with {}", a.amount, a.token);
            },
            [&](action::SubscribeNews&) { QU_LOG_INFO(kTarget, "Subscribe to news feed"); },
            [&](action::UnsubscribeNews&) { QU_LOG_INFO(kTarget, "Unsubscribe from news feed"); },
            [&](action::Unlock&) {
                // Key stretching must stay off the I/O threads and outside this
                // lock: the WebSocket endpoint hands Unlock to the wallet instead.
                QU_LOG_WARN(kTarget, "Unlock reached the state directly and was ignored");
            },
            [&](action::Lock&) {
                QU_LOG_INFO(kTarget, "Locking wallet session");
                close_wallet_session();
            },
            [&](action::SetMetricsWindow& a) {
                if (!is_metrics_window(a.window)) return;
                QU_LOG_INFO(kTarget, "Metrics window set to {}", a.window);
                settings.metrics_window = a.window;
                save_settings();
            },
            [&](action::SetMetricsChartPreset& a) {
                if (!is_chart_preset(a.preset)) return;
                QU_LOG_INFO(kTarget, "Metrics chart preset set to {}", a.preset);
                settings.metrics_chart_preset = a.preset;
                save_settings();
            },
        },
        action.value);
    return pending;
}

}  // namespace vantelle_server::state

namespace quorral_utils::json {

void Codec<vantelle_server::state::UserAction>::read(Reader& r, vantelle_server::state::UserAction& out) {
    using namespace vantelle_server::state;
    // The first non-blank character selects the form; a 0 marks the end of input.
    char c = r.peek_non_ws();
    if (c == '{') {
        // The tag may stand anywhere: find it first, then read the variant's
        // fields from the same object.
        auto start = r.position();
        // The first pass only looks for "type" and skips every other value. The reader then
        // rewinds to the saved position to read the fields.
        r.begin_object();
        std::optional<std::string> type;
        std::string key;
        bool first = true;
        while (r.next_key(key, first)) {
            first = false;
            r.expect_colon();
            if (key != "type") {
                r.skip_value();
                continue;
            }
            // A second "type" key is an error, and the tag must be a JSON string.
            if (type) detail::duplicate_field(r, "type");
            if (r.peek_non_ws() != '"') r.invalid_type("variant identifier");
            type = r.read_string();
        }
        r.leave();
        if (!type) detail::missing_field(r, "type");
        auto index = variant_index(r, *type);
        r.rewind(start);
        // The second pass reads the same object, this time as the chosen record.
        read_variant(r, index, false, out.value);
    } else if (c == '[') {
        r.begin_array();
        // An empty array has no type element, so it is refused.
        if (!r.next_element(true)) r.fail("invalid length 0, expected internally tagged enum UserAction");
        if (r.peek_non_ws() != '"') r.invalid_type("variant identifier");
        auto type = r.read_string();
        auto index = variant_index(r, type);
        // The type element has already been consumed, so the variant's fields come from the
        // elements that follow it.
        read_variant(r, index, true, out.value);
        r.leave();
    } else if (c == 0) {
        r.fail_peek("EOF while parsing a value");
    } else {
        r.invalid_type("internally tagged enum UserAction");
    }
}

}  // namespace quorral_utils::json
