// The native mining routes: the device identity (created on first use) and
// the probe of a local model endpoint.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "quorral_utils/core/json.hpp"

namespace vantelle_server {
struct AppData;
}

namespace vantelle_server::mining {

struct ProbeRequest {
    std::string endpoint;
    std::optional<std::string> model_id;
};
QU_JSON_RECORD(ProbeRequest, field("endpoint", &ProbeRequest::endpoint), field("model_id", &ProbeRequest::model_id))

// "{os}-{arch}" of this build, e.g. linux-x86_64.
std::string hardware_tag();
// Whether a model list answer names `model_id` (true when it cannot tell).
bool model_listed(const std::string& body, const std::optional<std::string>& model_id);

boost::asio::awaitable<http::Reply> device_info(http::Request& request, const AppData& app);
boost::asio::awaitable<http::Reply> probe_endpoint(http::Request& request, const AppData& app);

}  // namespace vantelle_server::mining
