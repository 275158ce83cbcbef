// The process entry: command words, maintenance commands, then the client.
#pragma once

#include <string>
#include <vector>

#include "app/version.hpp"
#include "quorral_utils/core/error.hpp"

namespace vantelle {

// Runs the command words and gives the exit status.
int main(const std::vector<std::string>& words);

namespace server {
quorral_utils::error::Status handle_server_subcommand(const std::vector<std::string>& words);
}

}  // namespace vantelle
