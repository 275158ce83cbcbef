// The client's one asynchronous main loop.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "quorral_utils/core/error.hpp"

namespace vantelle {

boost::asio::awaitable<quorral_utils::error::Status> run_tui();

}  // namespace vantelle
