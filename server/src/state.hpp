// The application state module: one include for its users.
#pragma once

#include "chain.hpp"
#include "state/app_state.hpp"
#include "state/metrics.hpp"
#include "state/records.hpp"
#include "state/runtime.hpp"
#include "state/settings.hpp"
#include "state/shared.hpp"
#include "state/theme.hpp"
#include "state/ui_state.hpp"
#include "state/user_action.hpp"
