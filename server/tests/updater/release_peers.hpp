// Peers of the update tests: a certificate authority made for the test, the
// release host stand-in (testing/backend/artifacts.js) and publishing a
// release record on the stand-in backend.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/peers.hpp"

namespace test_support {

// A CA and a certificate for "localhost" (no IP address) signed by it.
class TestCa {
public:
    TestCa();
    std::string ca_pem() const { return dir_.path() + "/ca.pem"; }
    std::string cert() const { return dir_.path() + "/srv.pem"; }
    std::string key() const { return dir_.path() + "/srv.key"; }

private:
    TempDir dir_;
};

// Serves the files of `dir` over TLS with `ca`'s certificate, or plain HTTP without one.
class ArtifactServer {
public:
    ArtifactServer(const std::string& dir, const TestCa* ca);
    unsigned port() const { return port_; }
    // "https://localhost:{port}{path}" (or http:// without TLS).
    std::string url(const std::string& path, const std::string& host = "localhost") const;

private:
    bool tls_ = false;
    Process process_;
    unsigned port_ = 0;
};

// What GET /api/version/latest answers from now on (null: 404).
void publish_release(const BackendStandIn& backend, const nlohmann::json& record);

// A gzip-compressed tar of the tree under `dir`, written to `out`.
void pack_tree(const std::string& dir, const std::string& out);

}  // namespace test_support
