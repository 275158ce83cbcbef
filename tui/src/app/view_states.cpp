/*
 * Holds the per-view form logic: name tables for metrics windows and chart presets, resets for the
 * wallet and domain forms, and loaders that fill the settings, theme and metrics views from server
 * data. The settings view records the values it last loaded or saved, so is_changed can compare
 * against them. settings_layout computes that view's row positions for a given width, and
 * compute_net_worth sums USDT holdings and credits from a server snapshot.
 */
#include "app/view_states.hpp"

#include <charconv>

#include "app/networks.hpp"

namespace vantelle::app {

namespace {
// Each array index matches an enumerator's value: window_name casts the enum to an index and
// window_from_name casts back, so array order and enum order must agree.
constexpr std::array<std::string_view, 4> kWindows{"1H", "24H", "7D", "30D"};
constexpr std::array<std::string_view, 3> kPresets{"all", "usage", "cost"};

TextInputState field_with(std::string placeholder, std::string_view value) {
    return TextInputState(std::move(placeholder)).with_value(value);
}

// A decimal text as a number; none when it does not parse whole.
std::optional<double> parse_decimal(const std::string& s) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must parse, so "12.5" gives 12.5 but "", "12.5 " and "+3" give none;
    // from_chars accepts no leading sign other than minus, and no spaces.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}
}  // namespace

std::string_view window_name(MetricsWindow w) { return kWindows[static_cast<std::size_t>(w)]; }
std::string_view preset_name(ChartPreset p) { return kPresets[static_cast<std::size_t>(p)]; }
std::optional<MetricsWindow> window_from_name(std::string_view s) {
    for (std::size_t i = 0; i < kWindows.size(); ++i)
        if (kWindows[i] == s) return static_cast<MetricsWindow>(i);
    return std::nullopt;
}
std::optional<ChartPreset> preset_from_name(std::string_view s) {
    for (std::size_t i = 0; i < kPresets.size(); ++i)
        if (kPresets[i] == s) return static_cast<ChartPreset>(i);
    return std::nullopt;
}

// The first option is always USDT; for example, "ETH" gives {"USDT", "ETH"}.
std::vector<std::string> token_options(std::string_view native_symbol) { return {"USDT", std::string(native_symbol)}; }

void WalletViewState::reset_send_form(std::string_view native_symbol) {
    send_address_input = TextInputState("0x... or Solana address");
    send_amount_input = TextInputState("Amount to send...");
    send_token = SelectInputState{token_options(native_symbol)};
    send_row = 0;
    send_scroll = Scroll{};
}

void WalletViewState::reset_refund_form(std::string_view native_symbol) {
    // The choices are the labels of Agent wallets in their current order; with none, the list is
    // empty.
    SelectInputState choice;
    for (const auto& w : wallets)
        if (w.wallet_type == "Agent") choice.options.push_back(w.label);
    refund_wallet = std::move(choice);
    refund_token = SelectInputState{token_options(native_symbol)};
    refund_amount_input = TextInputState("Amount to refund...");
    refund_row = 0;
}

void WalletViewState::reset_buy_credits_form() {
    buy_token = SelectInputState{{"USDT"}};
    buy_amount_input = TextInputState("Amount in USD...");
    buy_row = 0;
    buy_scroll = Scroll{};
}

void DomainsViewState::reset_reserve() {
    reserve_open = false;
    reserve_input = TextInputState("");
    reserve_error.reset();
}

SettingsViewState::SettingsViewState() {
    // Options follow kNetworks order, so selected is also an index into kNetworks.
    for (const auto& n : kNetworks) network.options.emplace_back(n.display_name);
    network.selected = kDefaultNetworkIndex;
    rpc_url_input = TextInputState(std::string(kNetworks[kDefaultNetworkIndex].default_rpc));
}

void SettingsViewState::load_from(const UiSettings& settings) {
    // An unknown network id selects the default network.
    std::size_t index = network_index_for_id(settings.network);
    network = SelectInputState{};
    for (const auto& n : kNetworks) network.options.emplace_back(n.display_name);
    network.selected = index;
    // Unset settings give empty fields, so the placeholder shows: the network's default RPC, or
    // 200000 for the gas limits.
    rpc_url_input = field_with(std::string(kNetworks[index].default_rpc), settings.custom_rpc_url.value_or(""));
    erc20_gas_input =
        field_with("200000", settings.erc20_gas_limit ? std::to_string(*settings.erc20_gas_limit) : std::string());
    native_gas_input =
        field_with("200000", settings.native_gas_limit ? std::to_string(*settings.native_gas_limit) : std::string());
    scroll = Scroll{};
    loaded = true;
    // Called last, so is_changed is false right after loading.
    mark_saved();
}

void SettingsViewState::mark_saved() {
    saved_network = network.selected;
    saved_rpc_url = rpc_url_input.value;
    saved_erc20_gas = erc20_gas_input.value;
    saved_native_gas = native_gas_input.value;
}

void SettingsViewState::sync_rpc_placeholder() {
    // A selection outside the table leaves the old placeholder.
    if (network.selected < kNetworks.size())
        rpc_url_input.placeholder = std::string(kNetworks[network.selected].default_rpc);
}

bool SettingsViewState::is_changed() const {
    return saved_network != network.selected || saved_rpc_url != rpc_url_input.value ||
           saved_erc20_gas != erc20_gas_input.value || saved_native_gas != native_gas_input.value;
}

SettingsLayout settings_layout(std::uint16_t content_width) {
    SettingsLayout l;
    // For example, width 42 gives columns 44/22 = 2, rows 1 and seed_height 3. Width 20 gives 1
    // column, 2 rows and seed_height 7 (three lines each plus one between). Any width below 20
    // still gets one column.
    const std::uint16_t columns = std::max(1, (content_width + 2) / 22);
    const std::uint16_t rows = static_cast<std::uint16_t>((2 + columns - 1) / columns);
    l.seed_height = static_cast<std::uint16_t>(3 * rows + rows - 1);
    // block_top is a running sum of these heights from block_top[0], so block_top[i] is where
    // block i begins.
    const std::array<std::uint16_t, 24> heights{1, 1, 1, 3, 1, 1, 1, 5, 5, 5, 3, 1, 1, 1, 3, 1, 1, 1, l.seed_height,
                                                1, 1, 3, 1, 1};
    for (std::size_t i = 0; i < heights.size(); ++i)
        l.block_top[i + 1] = static_cast<std::uint16_t>(l.block_top[i] + heights[i]);
    // Each of the nine rows maps to a block; rows 6 and 7 both map to block 18 and so share its
    // top and height.
    constexpr std::array<std::size_t, 9> kRowBlock{3, 7, 8, 9, 10, 14, 18, 18, 21};
    for (std::size_t r = 0; r < kRowBlock.size(); ++r) {
        l.top[r] = l.block_top[kRowBlock[r]];
        l.height[r] = heights[kRowBlock[r]];
    }
    return l;
}

bool is_theme_file_name(std::string_view name) {
    // Rejects the dot entries, either slash, control characters and DEL; every other byte,
    // non-ASCII included, is allowed.
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

ThemeViewState::ThemeViewState() {
    for (auto& f : fields) f = TextInputState("#...");
}

void ThemeViewState::load_from(const quorral_utils::tui::theme::ThemeConfig& c) {
    // The pointer order must match the fields order, since field i is loaded from values[i].
    const std::array<const std::string*, 14> values{&c.background, &c.primary, &c.secondary, &c.success, &c.error,
                                                    &c.warning,    &c.muted,   &c.surface,   &c.accent,  &c.text,
                                                    &c.highlight,  &c.dim,     &c.mantle,    &c.crust};
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = field_with("#...", *values[i]);
    scroll = Scroll{};
    loaded = true;
}

void MetricsViewState::load_from(std::string_view window_text, std::string_view preset_text) {
    // Unknown names fall back to 24H and all, and any pending changes are cleared.
    window = window_from_name(window_text).value_or(MetricsWindow::H24);
    chart_preset = preset_text == "usage"  ? ChartPreset::Usage
                   : preset_text == "cost" ? ChartPreset::Cost
                                           : ChartPreset::All;
    pending_window.reset();
    pending_chart_preset.reset();
    loaded = true;
}

double compute_net_worth(const UiState& state) {
    // Only USDT balances of wallets with the given type count, and a balance that does not parse
    // adds nothing.
    auto usdt_sum = [&](std::string_view type) {
        double sum = 0;
        for (const auto& w : state.wallets) {
            if (w.wallet_type != type) continue;
            for (const auto& b : w.balances)
                if (b.token == "USDT")
                    if (auto v = parse_decimal(b.balance)) sum += *v;
        }
        return sum;
    };
    double main = usdt_sum("Main");
    double agent = usdt_sum("Agent");
    double credits = parse_decimal(state.credits_balance).value_or(0.0);
    // For example, Main USDT "10.5", Agent USDT "4" and credits "2.25" give 16.75; other wallet
    // types and tokens are ignored.
    return main + agent + credits;
}

}  // namespace vantelle::app
