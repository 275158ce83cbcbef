// Commands sent to the server over /ws/input, and their envelope.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "records/ui_state.hpp"

namespace vantelle::app {

namespace action {
struct Navigate {
    std::string view;
};
struct UpdateSettings {
    UiSettings settings;
};
struct FundAgent {
    std::string agent_wallet_id, token, amount;
};
struct PurchaseCredits {
    std::string token, amount;
};
struct SubscribeNews {};
struct UnsubscribeNews {};
struct Unlock {
    std::string passphrase;
};
struct Lock {};
struct SetMetricsWindow {
    std::string window;
};
struct SetMetricsChartPreset {
    std::string preset;
};
}  // namespace action

struct UserAction {
    std::variant<action::Navigate, action::UpdateSettings, action::FundAgent, action::PurchaseCredits,
                 action::SubscribeNews, action::UnsubscribeNews, action::Unlock, action::Lock, action::SetMetricsWindow,
                 action::SetMetricsChartPreset>
        value;
};

// The payload object; members in ascending byte order of their keys.
nlohmann::json action_to_json(const UserAction& a);
// {"type":"user_action","timestamp":T,"payload":{...}} as compact text.
std::string action_envelope(const UserAction& a, std::uint64_t timestamp);

}  // namespace vantelle::app
