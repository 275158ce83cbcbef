// What each view keeps beyond the server's snapshot: forms, choices, rows,
// selections, scroll positions and loaded lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorral_utils/tui/input.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "quorral_utils/tui/theme.hpp"
#include "records/news.hpp"
#include "records/ui_state.hpp"
#include "records/wallet.hpp"

namespace vantelle::app {

using quorral_utils::tui::input::SelectInputState;
using quorral_utils::tui::input::TextInputState;
using quorral_utils::tui::scroll::Scroll;

enum class WalletPanel : std::uint8_t { Overview = 0, NewAgentWallet = 1, Send = 2, Refund = 3, BuyCredits = 4 };
enum class MetricsWindow : std::uint8_t { H1 = 0, H24 = 1, D7 = 2, D30 = 3 };
enum class ChartPreset : std::uint8_t { All = 0, Usage = 1, Cost = 2 };

std::string_view window_name(MetricsWindow w);  // "1H", "24H", "7D", "30D"
std::string_view preset_name(ChartPreset p);    // "all", "usage", "cost"
std::optional<MetricsWindow> window_from_name(std::string_view s);
std::optional<ChartPreset> preset_from_name(std::string_view s);

// One API key of the account, as the key list reply gives it.
struct ApiKeyEntry {
    std::string id;
    std::string key_prefix;
    std::string label;
    std::uint64_t created_at = 0;
    std::optional<std::uint64_t> last_used_at;  // absent also for 0: never used
    bool operator==(const ApiKeyEntry&) const = default;
};

// A (key, price) pair of a model's price table, prices as the server wrote them.
using PricePair = std::pair<std::string, std::string>;

// One model card of GET /api/models; missing keys keep these defaults.
struct ModelInfo {
    std::string id;
    std::string name;
    std::uint32_t context_length = 0;
    std::uint32_t max_output_tokens = 0;
    std::uint32_t frontier_rank = 0;
    std::string chat_input_price_per_1m = "0";
    std::string chat_output_price_per_1m = "0";
    std::vector<std::string> input_modalities;
    std::vector<std::string> output_modalities;
    std::optional<std::string> stt_price_per_hour;
    std::optional<std::string> tts_price_per_1m_chars;
    std::vector<PricePair> video_price_per_second;  // sorted by key
    std::vector<std::string> video_resolutions;
    std::vector<std::string> video_aspect_ratios;
    std::uint32_t video_min_duration = 0;
    std::uint32_t video_max_duration = 0;
    bool video_supports_audio = false;
    std::vector<PricePair> image_price_per_image;  // sorted by key
    std::vector<std::string> image_resolutions;
    std::vector<std::string> image_aspect_ratios;
    bool image_supports_seed = false;
    std::uint32_t image_max_n = 0;
    bool operator==(const ModelInfo&) const = default;
};

// "USDT" then the native symbol.
std::vector<std::string> token_options(std::string_view native_symbol);

struct WalletViewState {
    std::vector<WalletEntry> wallets;
    TextInputState agent_label_input{"Agent wallet label..."};
    TextInputState send_address_input{"0x... or Solana address"};
    SelectInputState send_token{token_options("ETH")};
    TextInputState send_amount_input{"Amount to send..."};
    SelectInputState refund_wallet{};
    SelectInputState refund_token{token_options("ETH")};
    TextInputState refund_amount_input{"Amount to refund..."};
    SelectInputState buy_token{{"USDT"}};
    TextInputState buy_amount_input{"Amount in USD..."};
    std::size_t agent_row = 0;
    std::size_t send_row = 0;
    std::size_t refund_row = 0;
    std::size_t buy_row = 0;
    Scroll overview_scroll;
    Scroll overview_side_scroll;
    Scroll buy_scroll;
    Scroll send_scroll;
    WalletPanel panel = WalletPanel::Overview;
    // A send, refund or purchase awaits its result; further submits are ignored till then.
    bool submit_in_flight = false;

    void reset_send_form(std::string_view native_symbol);
    void reset_refund_form(std::string_view native_symbol);
    void reset_buy_credits_form();
};

struct InferenceViewState {
    std::vector<ModelInfo> models;
    std::size_t selected = 0;
    Scroll scroll;
    bool loaded = false;
    std::uint8_t category = 0;
};

struct KeysViewState {
    std::vector<ApiKeyEntry> keys;
    TextInputState label_input{"Key label..."};
    std::optional<std::string> pending_delete;
    std::optional<std::string> new_key;
    std::size_t selected = 0;
    Scroll scroll;
    bool loaded = false;
    bool generate_open = false;
    bool delete_confirm_open = false;
};

struct DomainsViewState {
    TextInputState reserve_input{""};
    std::optional<std::string> reserve_error;
    std::size_t selected = 0;
    std::size_t manage_row = 0;
    std::size_t port_index = 0;  // local port minus 10000
    Scroll scroll;
    bool reserve_open = false;
    bool assign_open = false;
    bool manage_open = false;
    bool release_confirm_open = false;

    void reset_reserve();
};

struct PersonasViewState {
    std::vector<PersonaEntry> personas;
    std::size_t selected = 0;
    Scroll scroll;
    bool loaded = false;
};

struct SettingsViewState {
    SelectInputState network;
    TextInputState rpc_url_input;
    TextInputState erc20_gas_input{"200000"};
    TextInputState native_gas_input{"200000"};
    std::string saved_rpc_url;
    std::string saved_erc20_gas;
    std::string saved_native_gas;
    std::size_t saved_network = 5;
    std::size_t row = 0;
    Scroll scroll;
    bool loaded = false;
    bool theme_editor_open = false;
    // The page's content width as last drawn: it decides whether the seed buttons stack.
    std::uint16_t content_width = 0;

    SettingsViewState();
    void load_from(const UiSettings& settings);
    void mark_saved();
    void sync_rpc_placeholder();
    // A current value differs from its saved copy.
    bool is_changed() const;
};

// Where the nine rows of the settings page lie, for a content width: the view draws
// with these heights and the keys keep rows in view with them.
struct SettingsLayout {
    static constexpr std::uint16_t kContentHeight = 50;
    std::array<std::uint16_t, 9> top{};
    std::array<std::uint16_t, 9> height{};
    std::uint16_t seed_height = 7;  // 3 side by side, 7 stacked
    // The tops of the page's blocks, the last entry one past the last block.
    std::array<std::uint16_t, 25> block_top{};
};
SettingsLayout settings_layout(std::uint16_t content_width);

// A theme name that names a file of the themes directory and nothing else (no path).
bool is_theme_file_name(std::string_view name);

struct ThemeViewState {
    std::array<TextInputState, 14> fields;
    std::size_t row = 0;
    Scroll scroll;
    bool loaded = false;

    ThemeViewState();
    void load_from(const quorral_utils::tui::theme::ThemeConfig& config);
};

struct MetricsViewState {
    bool loaded = false;
    ChartPreset chart_preset = ChartPreset::All;
    MetricsWindow window = MetricsWindow::H24;
    std::optional<ChartPreset> pending_chart_preset;
    std::optional<MetricsWindow> pending_window;

    void load_from(std::string_view window_text, std::string_view preset_text);
};

// Main and agent "USDT" balances plus the credit balance, in dollars.
double compute_net_worth(const UiState& state);

}  // namespace vantelle::app
