// Client commands sent over /ws/input, tagged by their "type" key:
//   {"type":"Navigate","view":"Metrics"}   or   ["Navigate","Metrics"]
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "quorral_utils/core/json.hpp"
#include "quorral_utils/core/secret.hpp"
#include "state/settings.hpp"

namespace vantelle_server::state {

namespace action {

struct Navigate {
    // The state compares this text with "Metrics" to track whether the metrics view is open.
    std::string view;
};
QU_JSON_RECORD(Navigate, field("view", &Navigate::view))

struct UpdateSettings {
    // Records which keys the client sent, so only those keys replace the current settings.
    SettingsUpdate settings;
};
QU_JSON_RECORD(UpdateSettings, field("settings", &UpdateSettings::settings))

struct FundAgent {
    std::string agent_wallet_id;
    std::string token;
    // Amounts are kept as text; the state's handler only logs them.
    std::string amount;
};
QU_JSON_RECORD(FundAgent, field("agent_wallet_id", &FundAgent::agent_wallet_id), field("token", &FundAgent::token),
               field("amount", &FundAgent::amount))

struct Withdraw {
    std::string token;
    std::string amount;
};
QU_JSON_RECORD(Withdraw, field("token", &Withdraw::token), field("amount", &Withdraw::amount))

struct PurchaseCredits {
    std::string token;
    std::string amount;
};
QU_JSON_RECORD(PurchaseCredits, field("token", &PurchaseCredits::token), field("amount", &PurchaseCredits::amount))

struct SubscribeNews {};
struct UnsubscribeNews {};

struct Unlock {
    // The passphrase is held as a SecretString. If an Unlock reaches the state's handler, the
    // handler ignores it.
    quorral_utils::secret::SecretString passphrase;
};
QU_JSON_RECORD(Unlock, field("passphrase", &Unlock::passphrase))

struct Lock {};

struct SetMetricsWindow {
    // Only "1H", "24H", "7D" and "30D" are applied; any other value is dropped.
    std::string window;
};
QU_JSON_RECORD(SetMetricsWindow, field("window", &SetMetricsWindow::window))

struct SetMetricsChartPreset {
    // Only "all", "cost" and "usage" are applied.
    std::string preset;
};
QU_JSON_RECORD(SetMetricsChartPreset, field("preset", &SetMetricsChartPreset::preset))

}  // namespace action

// Holds exactly one command, and its variant index is also the index of its "type" text in the
// reader's name table.
struct UserAction {
    // In the order of the variants' numbers.
    using Variant = std::variant<action::Navigate, action::UpdateSettings, action::FundAgent, action::Withdraw,
                                 action::PurchaseCredits, action::SubscribeNews, action::UnsubscribeNews,
                                 action::Unlock, action::Lock, action::SetMetricsWindow, action::SetMetricsChartPreset>;
    Variant value;

    // The "type" text of the variant held.
    std::string_view type_name() const;
};

// Reads a UserAction from JSON text.
quorral_utils::error::Result<UserAction> read_user_action(std::string_view text);

}  // namespace vantelle_server::state

namespace quorral_utils::json {
// Read only; the server never writes a UserAction.
template <>
struct Codec<vantelle_server::state::UserAction> {
    static void read(Reader& r, vantelle_server::state::UserAction& out);
    // Writing produces only the type name as a JSON string, with none of the fields, so the
    // passphrase is not included in the output.
    static nlohmann::ordered_json write(const vantelle_server::state::UserAction& a) {
        return std::string(a.type_name());
    }
};
}  // namespace quorral_utils::json
