/*
 * Turns each user action into the JSON text sent on the input link. action_to_json maps the
 * variant to a payload object tagged with a type name, and action_envelope wraps that payload with
 * a timestamp.
 */
#include "app/user_action.hpp"

namespace vantelle::app {

nlohmann::json action_to_json(const UserAction& a) {
    nlohmann::json j;  // std::map objects: keys come out sorted
    std::visit(
        [&](const auto& v) {
            using A = std::decay_t<decltype(v)>;
            // For example, Navigate with view "wallet" dumps as
            // {"type":"Navigate","view":"wallet"}, and FundAgent dumps its keys as
            // agent_wallet_id, amount, token, type.
            if constexpr (std::is_same_v<A, action::Navigate>) {
                j = {{"type", "Navigate"}, {"view", v.view}};
            } else if constexpr (std::is_same_v<A, action::UpdateSettings>) {
                j = {{"type", "UpdateSettings"}, {"settings", write_settings(v.settings)}};
            } else if constexpr (std::is_same_v<A, action::FundAgent>) {
                j = {{"type", "FundAgent"},
                     {"agent_wallet_id", v.agent_wallet_id},
                     {"token", v.token},
                     {"amount", v.amount}};
            } else if constexpr (std::is_same_v<A, action::PurchaseCredits>) {
                j = {{"type", "PurchaseCredits"}, {"token", v.token}, {"amount", v.amount}};
            } else if constexpr (std::is_same_v<A, action::SubscribeNews>) {
                j = {{"type", "SubscribeNews"}};
            } else if constexpr (std::is_same_v<A, action::UnsubscribeNews>) {
                j = {{"type", "UnsubscribeNews"}};
            } else if constexpr (std::is_same_v<A, action::Unlock>) {
                j = {{"type", "Unlock"}, {"passphrase", v.passphrase}};
            } else if constexpr (std::is_same_v<A, action::Lock>) {
                j = {{"type", "Lock"}};
            } else if constexpr (std::is_same_v<A, action::SetMetricsWindow>) {
                j = {{"type", "SetMetricsWindow"}, {"window", v.window}};
            } else {
                // This else takes every alternative not matched above, so a new variant
                // alternative needs its own branch before it.
                j = {{"type", "SetMetricsChartPreset"}, {"preset", v.preset}};
            }
        },
        a.value);
    return j;
}

// For example, Lock with timestamp 42 gives
// {"type":"user_action","timestamp":42,"payload":{"type":"Lock"}}.
std::string action_envelope(const UserAction& a, std::uint64_t timestamp) {
    // Declared order for the envelope itself; the payload keeps its sorted members.
    return R"({"type":"user_action","timestamp":)" + std::to_string(timestamp) + R"(,"payload":)" +
           action_to_json(a).dump() + "}";
}

}  // namespace vantelle::app
