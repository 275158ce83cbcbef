// The model list of GET /api/models, one element at a time.
#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "app/view_states.hpp"

namespace vantelle::app {

// One element of the reply's "data" array; none when it has no text "id".
// Counts above the 32-bit range read as the largest 32-bit count, never as their low bits.
std::optional<ModelInfo> read_model_info(const nlohmann::json& element);

}  // namespace vantelle::app
