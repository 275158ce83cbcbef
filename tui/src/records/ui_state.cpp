/*
 * Serialises the settings through the record layer's key-sorting writer.
 */
#include "records/ui_state.hpp"

namespace vantelle::app {

nlohmann::json write_settings(const UiSettings& s) { return quorral_utils::json::to_sorted(s); }

}  // namespace vantelle::app
