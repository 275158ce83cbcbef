// Keys of the center panel: each view's own keys.
#include "input/input.hpp"
#include "input/views.hpp"

namespace vantelle::input {

// Hands the key to the handler of the current view. The Dashboard ignores keys. Settings routes
// keys to the theme editor while it is open, so its rows take the keys instead of the settings
// form's rows.
boost::asio::awaitable<void> handle_center_input(app::App& app, quorral_utils::tui::KeyEvent key, ResultSender& results,
                                                 ActionSender& actions) {
    using app::View;
    switch (app.view) {
        case View::Dashboard: break;  // nothing to act on
        case View::Wallet: co_await handle_wallet_input(app, key, results, actions); break;
        case View::Models: co_await handle_models_input(app, key, results, actions); break;
        case View::ApiKeys: co_await handle_keys_input(app, key, results, actions); break;
        case View::Feeds: co_await handle_feeds_input(app, key, results, actions); break;
        case View::Domains: co_await handle_domains_input(app, key, results, actions); break;
        case View::Personas: co_await handle_personas_input(app, key, results, actions); break;
        case View::Metrics: co_await handle_metrics_input(app, key, results, actions); break;
        case View::Settings:
            // The theme editor lives inside the Settings view, so this flag alone decides which of
            // the two handlers reads the key.
            if (app.settings_view.theme_editor_open)
                co_await handle_theme_input(app, key, results, actions);
            else
                co_await handle_settings_input(app, key, results, actions);
            break;
    }
}

}  // namespace vantelle::input
