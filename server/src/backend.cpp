/*
 * Locates the backend from the environment, builds URLs on it, keeps one process-wide HTTP
 * transport and signs personal messages into hex.
 */
#include "backend.hpp"

#include <cstdlib>

#include "quorral_utils/crypto.hpp"
#include "quorral_utils/evm.hpp"
#include "quorral_utils/fs.hpp"
#include "quorral_utils/http.hpp"

namespace vantelle_server::backend {

namespace crypto = quorral_utils::crypto;
namespace qhttp = quorral_utils::http;
using quorral_utils::error::fail;

namespace {
std::string env_or_default(const char* name) {
    const char* v = std::getenv(name);
    if (v && quorral_utils::fs::is_valid_utf8(v)) return v;
    return std::string(DEFAULT_BACKEND_URL);
}
}  // namespace

std::string backend_url() { return env_or_default("VANTELLE_BACKEND_URL"); }

std::string native_backend_url() { return env_or_default("VANTELLE_NATIVE_BACKEND"); }

std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string url(base);
    url += path;
    return url;
}

const std::shared_ptr<qhttp::Transport>& http_client() {
    // Created on the first call and shared by every later caller; initialisation of a
    // function-local static is thread-safe.
    static const std::shared_ptr<qhttp::Transport> transport = qhttp::make_transport();
    return transport;
}

Result<std::string> sign_personal_message(std::string_view message, std::span<const std::uint8_t> secret_key) {
    auto sig = crypto::sign_eip191(message, secret_key);
    if (!sig) return fail(std::move(sig.error()));
    return quorral_utils::evm::bytes_to_hexadecimal(*sig);
}

}  // namespace vantelle_server::backend
