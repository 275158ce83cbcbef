#include "updater/release_peers.hpp"

#include <fstream>
#include <stdexcept>

namespace test_support {

TestCa::TestCa() {
    const std::string d = dir_.path();
    std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                     "extendedKeyUsage=serverAuth\n";
    // Three openssl steps in one shell: a self-signed P-256 CA allowed to sign certificates, a key
    // and request for CN=localhost, and the signing of that request with ext.cnf applied. Both
    // certificates last two days and all output is discarded, so a failure shows only through the
    // exception.
    std::string cmd = "(openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout " + d +
                      "/ca.key -out " + d +
                      "/ca.pem -subj /CN=vantelle-test-ca -addext basicConstraints=critical,CA:TRUE"
                      " -addext keyUsage=critical,keyCertSign,cRLSign"
                      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                      d + "/srv.key -out " + d + "/srv.csr -subj /CN=localhost && openssl x509 -req -in " + d +
                      "/srv.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -out " + d +
                      "/srv.pem -extfile " + d + "/ext.cnf) >/dev/null 2>&1";
    if (!run_shell(cmd)) throw std::runtime_error("openssl could not make the test CA");
}

namespace {
std::vector<std::string> artifact_argv(const std::string& dir, const TestCa* ca) {
    std::vector<std::string> argv{"node", testing_dir() + "/backend/artifacts.js", "--stdin-lifeline", "--dir", dir};
    if (ca) argv.insert(argv.end(), {"--tls", ca->cert(), ca->key()});
    return argv;
}
}  // namespace

ArtifactServer::ArtifactServer(const std::string& dir, const TestCa* ca)
    : tls_(ca != nullptr), process_(artifact_argv(dir, ca)) {
    port_ = process_.wait_for_port();
}

std::string ArtifactServer::url(const std::string& path, const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

void publish_release(const BackendStandIn& backend, const nlohmann::json& record) {
    // The record goes under a "record" key of the control request; a non-200 answer throws.
    auto r = http(backend.port(), "POST", "/__control/release", nlohmann::json{{"record", record}}.dump());
    if (r.status != 200) throw std::runtime_error("stand-in refused the release: " + r.body);
}

void pack_tree(const std::string& dir, const std::string& out) {
    // Entries are stored relative to dir.
    if (!run_shell("tar -czf '" + out + "' -C '" + dir + "' .")) throw std::runtime_error("tar failed for " + dir);
}

}  // namespace test_support
