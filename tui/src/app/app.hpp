// The client's single mutable model. Only the event loop's task touches it;
// the sign-in generation counter is the one value shared with other tasks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/view_states.hpp"
#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/notification.hpp"
#include "quorral_utils/tui/panel.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/theme.hpp"
#include "records/ui_state.hpp"

namespace vantelle::app {

using quorral_utils::tui::input::SecretText;
using quorral_utils::tui::input::SecureTextInputState;
using quorral_utils::tui::notification::Notification;

enum class View : std::uint8_t {
    Dashboard = 0,
    Wallet = 1,
    Models = 2,
    ApiKeys = 3,
    Feeds = 4,
    Domains = 5,
    Personas = 6,
    Metrics = 7,
    Settings = 8
};
inline constexpr std::size_t kViewCount = 9;
// The name a Navigate action carries for each view.
std::string_view view_name(View v);

enum class FocusPanel : std::uint8_t { Sidebar = 0, Center = 1, QuickPanel = 2 };

// A rectangle the last frame reported as scrolled by the mouse wheel.
struct ScrollRegion {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
    std::uint8_t target = 0;
};
inline constexpr std::uint8_t kScrollTargetCount = 27;

class App {
public:
    App();

    // Server part.
    UiState state;

    // Navigation and panels.
    View view = View::Dashboard;
    View last_sent_view = View::Dashboard;
    FocusPanel focus = FocusPanel::Sidebar;
    std::size_t sidebar_selected = 0;
    bool sidebar_collapsed = false;
    bool quick_panel_collapsed = false;
    quorral_utils::tui::panel::PanelState quick_panel{{"Wallet", "Feeds", "Domains"}, 0};

    WalletViewState wallet_view;
    InferenceViewState inference_view;
    KeysViewState keys_view;
    DomainsViewState domains_view;
    PersonasViewState personas_view;
    SettingsViewState settings_view;
    ThemeViewState theme_view;
    MetricsViewState metrics_view;
    std::size_t feeds_selected = 0;
    std::size_t news_selected = 0;
    bool feeds_items_focused = false;
    bool news_detail_open = false;

    // Sign-in.
    std::optional<std::string> admin_token;
    std::optional<std::string> external_address;
    std::shared_ptr<std::atomic<std::uint64_t>> login_generation = std::make_shared<std::atomic<std::uint64_t>>(0);

    // Screens before the main screen.
    bool passphrase_gate = true;
    bool onboarding = false;
    std::uint8_t onboarding_step = 0;
    bool login_menu_open = false;
    std::size_t login_menu_selected = 0;
    bool force_new_wallet = false;
    bool replace_wallet_warning = false;
    bool external_login_open = false;
    SecureTextInputState passphrase_input{"Enter passphrase..."};
    SecureTextInputState seed_phrase_input = SecureTextInputState::new_unmasked("Enter 12-word seed phrase...");
    SecureTextInputState new_passphrase_input{"Enter passphrase to encrypt..."};
    SecureTextInputState confirm_passphrase_input{"Enter passphrase to confirm..."};
    std::optional<std::string> gate_error;
    std::optional<SecretText> revealed_mnemonic;
    std::string login_nonce;
    std::string login_url;
    std::string login_status;
    std::optional<std::string> login_error;

    // Modals, stacked in this order.
    bool seed_modal_open = false;
    bool import_modal_open = false;
    std::size_t import_row = 0;
    std::optional<std::string> import_error;
    bool export_modal_open = false;
    std::optional<std::string> export_error;
    bool theme_picker_open = false;
    std::vector<std::string> theme_names;
    std::size_t theme_picker_selected = 0;
    bool intro_open = false;
    bool disclaimer_open = false;
    bool points_modal_open = false;
    bool update_modal_open = false;
    std::string update_version;
    std::string update_notes;

    // Toasts, drawing and the loop.
    std::vector<Notification> notifications;
    quorral_utils::tui::theme::Theme theme = quorral_utils::tui::theme::Theme::default_();
    std::int64_t utc_offset_secs = 0;
    bool dirty = true;
    // Set when a key handler fetched the snapshot itself: snapshots queued while it
    // ran may predate that fetch, so the loop drops them.
    bool state_refreshed = false;
    bool stop_server_on_quit = false;
    bool update_requested = false;
    std::vector<ScrollRegion> scroll_regions;

    // Scroll records not held by a view state (targets in scroll_for_target).
    Scroll sidebar_scroll, quick_panel_scroll, feeds_scroll, news_scroll, theme_picker_scroll, seed_modal_scroll,
        import_scroll, export_scroll, intro_scroll, disclaimer_scroll, points_scroll, update_scroll, metrics_scroll,
        gate_scroll;
    std::array<Scroll, 3> dashboard_scrolls{};

    // The record the wheel moves for a region's target; null outside 0..26.
    Scroll* scroll_for_target(std::uint8_t target);

    void apply_server_state(UiState snapshot);

    void add_notification(Notification n);
    void clear_all_notifications();
    void copy_to_clipboard(std::string_view text, std::string_view what);

    bool is_on_text_field() const;
    bool is_on_submit() const;
    bool text_field_active() const;
    void select_active_input();
    void focus_active_input();
    void unfocus_active_input();
    void unfocus_all_inputs();
    void advance_view_focus();

private:
    // The control under the current row: a text field, a choice, or none.
    struct Control {
        TextInputState* text = nullptr;
        SelectInputState* choice = nullptr;
    };
    Control active_control();
};

}  // namespace vantelle::app
