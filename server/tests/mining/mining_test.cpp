// The mining client end to end: the device loop and node sessions against the
// stand-in backend's mining channels, jobs against the local model stand-in,
// and the native mining routes.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app_data.hpp"
#include "domains/tunnel_support.hpp"
#include "mining/client.hpp"
#include "mining/routes.hpp"
#include "state/shared.hpp"
#include "support/local_server.hpp"
#include "support/peers.hpp"
#include "support/wire.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::http;
using tunnel_test::eventually;
namespace mining = vantelle_server::mining;

// EVP_EncodeBlock writes 4 characters for each started group of 3 bytes, plus a terminating NUL,
// so the buffer holds 4*ceil(n/3)+1. Resizing to the returned count drops the NUL. For example, 5
// bytes give a buffer of 9 and 8 characters.
std::string b64(const std::string& s) {
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
    out.resize(std::size_t(n));
    return out;
}

// EVP_DecodeBlock returns 3 bytes for every 4 characters, padding included, so the pad count is
// taken off. "YQ==" decodes to 3 bytes, then is cut to 1. The input length is always enough room
// for the output.
std::string unb64(const std::string& s) {
    std::string out(s.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
    std::size_t pad = s.ends_with("==") ? 2 : s.ends_with("=") ? 1 : 0;
    out.resize(std::size_t(n) - pad);
    return out;
}

// Runs the model server script as a child process. The constructor blocks until it learns the
// listening port. config and requests go to the script's control routes, which set how it answers
// and return the requests it recorded.
class ModelStandIn {
public:
    ModelStandIn() : process_({"node", test_support::testing_dir() + "/model/server.js", "--stdin-lifeline"}) {
        port_ = process_.wait_for_port();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void config(const json& c) const { http(port_, "POST", "/__control/config", c.dump()); }
    json requests() const { return http(port_, "GET", "/__control/requests").json(); }

private:
    test_support::Process process_;
    unsigned port_ = 0;
};

// The device id and name are written to server state before spawn. The client's token getter
// always returns a token with the vtl-w- prefix, so the backend should see the cookie. `second` is
// the time unit the client scales its waits by.
class Mining : public ::testing::Test {
protected:
    void start(std::chrono::milliseconds second = 20ms) {
        server.with_state([](auto& st) {
            st.settings.mining_device_id = "dev-1";
            st.settings.mining_device_name = "My Box";
        });
        client = mining::MiningClient::create([] { return std::optional<std::string>("vtl-w-abc"); });
        client->backend_base = backend.url();
        client->second = second;
        mining::spawn(ioc.get_executor(), server.shared(), client);
        runner = std::thread([this] { ioc.run(); });
    }
    // The work guard keeps run() from returning by itself, so stop() is what lets the runner
    // thread end and be joined.
    void TearDown() override {
        ioc.stop();
        if (runner.joinable()) runner.join();
    }

    json control() { return http(backend.port(), "GET", "/__control/mining").json(); }
    void post(const std::string& what, const json& body) {
        auto r = http(backend.port(), "POST", "/__control/mining/" + what, body.dump());
        ASSERT_EQ(r.status, 200u) << what << ": " << r.body;
    }
    json node(const std::string& id) {
        auto c = control();
        return c["nodes"].contains(id) ? c["nodes"][id] : json();
    }
    // With sessions above 1, this also waits for a reconnect, because the backend counts each
    // session the node has opened.
    bool node_connected(const std::string& id, int sessions = 1) {
        auto n = node(id);
        return n.is_object() && n["connected"] == true && n["sessions"].get<int>() >= sessions;
    }
    json stream(const std::string& node_id, std::uint64_t sid) {
        auto n = node(node_id);
        auto key = std::to_string(sid);
        return n.is_object() && n["streams"].contains(key) ? n["streams"][key] : json();
    }
    // A stream counts as finished by either an End or a Reset, so callers check which one it was
    // afterwards.
    bool stream_done(const std::string& node_id, std::uint64_t sid) {
        auto s = stream(node_id, sid);
        return s.is_object() && (s["end"] == true || s["reset"] == true);
    }
    // The backend is handed a one-node list for this device. `extra` overrides the default fields,
    // and the call waits until the node's channel is connected.
    void serve_node(const std::string& id, const std::string& endpoint, json extra = json::object()) {
        json n = {{"id", id}, {"endpoint", endpoint}, {"device_id", "dev-1"}, {"model_id", "m1"}};
        n.update(extra);
        post("nodes", {{"nodes", json::array({n})}});
        ASSERT_TRUE(eventually([&] { return node_connected(id); }));
    }
    // The record's body goes out base64-encoded, and the method is always GET here.
    json job(const std::string& request_id, const std::string& path, const std::string& body,
             const std::string& content_type = "") {
        return {{"request_id", request_id},
                {"method", "GET"},
                {"path", path},
                {"content_type", content_type},
                {"body_base64", b64(body)}};
    }

    test_support::BackendStandIn backend;
    test_support::LocalServer server;
    ModelStandIn model;
    boost::asio::io_context ioc;
    // Keeps the io_context running while it has no work, so the spawned client isn't cut off
    // before its first connection.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ioc.get_executor()};
    std::thread runner;
    std::shared_ptr<mining::MiningClient> client;
};

TEST_F(Mining, DeviceSessionStartsNodesAndAJobStreamsTheModelBytes) {
    // 70,000 random bytes are more than two full frames, so the answer has to be split.
    std::string answer = tunnel_test::random_bytes(70000, 3);
    model.config({{"chunk_b64", json::array({b64(answer)})}});
    start();
    ASSERT_TRUE(eventually([&] { return !control()["devices"].empty(); }));
    auto device = control()["devices"][0];
    // Because the token starts with vtl-w-, the device channel carries it as a cookie and not as
    // an Authorization header.
    EXPECT_EQ(device["url"], "/api/mining/device/ws?device_id=dev-1&name=My%20Box&platform=linux");
    EXPECT_EQ(device["headers"]["cookie"], "vtl_web=vtl-w-abc");
    EXPECT_FALSE(device["headers"].contains("authorization"));

    // The endpoint has a trailing "//", and the model still sees a plain /v1 path.
    serve_node("n1", model.url() + "//", {{"endpoint_key", "k1"}});
    EXPECT_EQ(node("n1")["url"], "/api/mining/nodes/n1/ws?device_id=dev-1");
    // The record arrives in three pieces.
    post(
        "job",
        {{"node", "n1"}, {"stream", 258}, {"record", job("r1", "/api/chat/completions", R"({"q":1})")}, {"pieces", 3}});
    ASSERT_TRUE(eventually([&] { return stream_done("n1", 258); }));
    auto s = stream("n1", 258);
    EXPECT_EQ(s["end"], true);
    EXPECT_EQ(s["reset"], false);
    EXPECT_TRUE(unb64(s["data_b64"]) == answer);
    // Frames of at most 32,768 bytes; a 70,000-byte read goes out as 32,768, 32,768, 4,464.
    std::size_t sum = 0;
    for (const auto& n : s["sizes"]) {
        EXPECT_LE(n.get<std::size_t>(), 32768u);
        sum += n.get<std::size_t>();
    }
    EXPECT_EQ(sum, answer.size());
    // The first frame is a full 32,768 bytes, so the split comes from the frame limit and not from
    // how the model sent its chunks.
    EXPECT_EQ(s["sizes"][0], 32768);

    auto reqs = model.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The model records POST, the /api path turned into /v1, the node's endpoint key as a bearer
    // token, and a JSON content type, while the record itself left content_type empty.
    EXPECT_EQ(reqs[0]["method"], "POST");
    EXPECT_EQ(reqs[0]["path"], "/v1/chat/completions");
    EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer k1");
    EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(unb64(reqs[0]["body_b64"]), R"({"q":1})");
    // The request was reported running, then gone.
    ASSERT_TRUE(eventually([&] { return node("n1")["inflight"].size() >= 3; }));
    auto inflight = node("n1")["inflight"];
    EXPECT_EQ(inflight[0], json::array());
    EXPECT_NE(std::find(inflight.begin(), inflight.end(), json::array({"r1"})), inflight.end());
    EXPECT_EQ(inflight.back(), json::array());

    // An empty node list stops the node.
    post("nodes", {{"nodes", json::array()}});
    EXPECT_TRUE(eventually([&] { return !node_connected("n1"); }));
}

// Each refused record must close its stream with Reset and no End, and the model must never be
// called.
TEST_F(Mining, RefusedJobsGetResetAndNeverEnd) {
    start();
    serve_node("n2", model.url(), {{"endpoint_key", ""}});
    // Unreadable records, a bad body, a path that would leave the endpoint.
    post("job", {{"node", "n2"}, {"stream", 1}, {"record", ""}});
    post("job", {{"node", "n2"}, {"stream", 2}, {"record", "{\"request_id\":\"x\"}"}});
    auto bad_b64 = job("r3", "/v1/chat/completions", "");
    bad_b64["body_base64"] = "YQ";
    post("job", {{"node", "n2"}, {"stream", 3}, {"record", bad_b64}});
    post("job", {{"node", "n2"}, {"stream", 4}, {"record", job("r4", "@evil.host/x", "secret")}});
    for (std::uint64_t sid : {1, 2, 3, 4}) {
        ASSERT_TRUE(eventually([&] { return stream_done("n2", sid); })) << sid;
        EXPECT_EQ(stream("n2", sid)["reset"], true) << sid;
        EXPECT_EQ(stream("n2", sid)["end"], false) << sid;
    }
    EXPECT_TRUE(model.requests().empty());

    // A non-2xx answer: Reset, and no Authorization header for an empty key.
    model.config({{"status", 404}, {"chunks", json::array({"not here"})}});
    post("job", {{"node", "n2"}, {"stream", 5}, {"record", job("r5", "/x", "b", "text/plain")}});
    ASSERT_TRUE(eventually([&] { return stream_done("n2", 5); }));
    EXPECT_EQ(stream("n2", 5)["reset"], true);
    auto reqs = model.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0]["headers"].contains("authorization"));
    EXPECT_EQ(reqs[0]["headers"]["content-type"], "text/plain");
    // Data for a stream nobody opened is dropped; the session goes on.
    post("send", {{"node", "n2"}, {"hex", "02090000000000000068"}});
    post("send", {{"node", "n2"}, {"hex", "ff"}});
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(node_connected("n2"));
    EXPECT_EQ(node("n2")["sessions"], 1);
}

// The model sends one chunk and then stalls. Cancelling by request id clears the in-flight list,
// and after 300 ms the stream has neither End nor Reset.
TEST_F(Mining, CancelStopsARunningJobWithoutEnd) {
    model.config({{"chunks", json::array({"first"})}, {"stall", true}});
    start();
    serve_node("n3", model.url());
    post("job", {{"node", "n3"}, {"stream", 7}, {"record", job("r7", "/v1/chat/completions", "{}")}});
    ASSERT_TRUE(eventually([&] { return stream("n3", 7).is_object() && !stream("n3", 7)["sizes"].empty(); }));
    post("cancel", {{"node", "n3"}, {"request_id", "r7"}});
    ASSERT_TRUE(eventually([&] { return node("n3")["inflight"].back() == json::array(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stream("n3", 7)["end"], false);
    EXPECT_EQ(stream("n3", 7)["reset"], false);
}

TEST_F(Mining, StalledAnswerEndsAfterTheIdleLimit) {
    model.config({{"chunks", json::array({"part"})}, {"stall", true}});
    // With a 2 ms unit the idle limit is 900 × 2 ms = 1.8 s. The stream then ends normally with
    // the bytes received so far, and the wait allows up to 10 s.
    start(2ms);  // body idle limit: 900 x 2 ms
    serve_node("n4", model.url());
    post("job", {{"node", "n4"}, {"stream", 8}, {"record", job("r8", "/v1/chat/completions", "{}")}});
    ASSERT_TRUE(eventually([&] { return stream_done("n4", 8); }, 10s));
    EXPECT_EQ(stream("n4", 8)["end"], true);
    EXPECT_EQ(unb64(stream("n4", 8)["data_b64"]), "part");
}

TEST_F(Mining, NodeReconnectsAfterTheChannelDrops) {
    start();
    serve_node("n5", model.url());
    // After the backend drops the channel, a second session shows the node came back by itself.
    post("drop", {{"node", "n5"}});
    EXPECT_TRUE(eventually([&] { return node_connected("n5", 2); }));
}

class NativeMiningRoutes : public ::testing::Test {
protected:
    test_support::HttpReply get(const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return http(server.rest_port(), "GET", "/api/native/mining/device", "", headers);
    }
    test_support::HttpReply probe(const json& body) {
        return http(server.rest_port(), "POST", "/api/native/mining/probe", body.dump(),
                    {{"Content-Type", "application/json"}});
    }
    test_support::LocalServer server;
};

// Without a web session the request is refused with 401. With one, a 36-character id is made, with
// '4' at index 14, and the same id comes back on later requests. The body starts with
// "auto_connect" before "device_id", which shows keys in sorted order.
TEST_F(NativeMiningRoutes, DeviceIdentityIsCreatedOnceAndNeedsAccess) {
    EXPECT_EQ(get().status, 401u);  // no web session: the admin token decides
    server.app().web_session_token = [] { return std::optional<std::string>("vtl-w-t"); };
    auto first = get();
    ASSERT_EQ(first.status, 200u) << first.body;
    auto doc = first.json();
    std::string id = doc["device_id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(doc["name"], "vantelle-linux");
    EXPECT_EQ(doc["platform"], "linux");
    EXPECT_EQ(doc["auto_connect"], true);
    EXPECT_EQ(doc["hardware_tag"], mining::hardware_tag());
    EXPECT_TRUE(first.body.starts_with(R"({"auto_connect":true,"device_id":")")) << first.body;
    EXPECT_EQ(get().json()["device_id"], id);
    auto saved = test_support::http(server.rest_port(), "GET", "/api/native/mining/device").json();
    EXPECT_EQ(saved["device_id"], id);
}

// Trailing slashes on the endpoint are tolerated, and the probe asks /api/models. Without a
// model_id, model_found is true. With one, it must match exactly, case included. A 404 answer and
// a refused connection both give 502, each with its own text. A body with no endpoint gives 400.
TEST_F(NativeMiningRoutes, ProbeAnswers) {
    server.app().web_session_token = [] { return std::optional<std::string>("vtl-w-t"); };
    ModelStandIn model;
    auto ok = probe({{"endpoint", model.url() + "///"}});
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, R"({"model_found":true,"reachable":true})");
    EXPECT_EQ(model.requests().back()["path"], "/api/models");
    EXPECT_EQ(probe({{"endpoint", model.url()}, {"model_id", "m1"}}).json()["model_found"], true);
    EXPECT_EQ(probe({{"endpoint", model.url()}, {"model_id", "M1"}}).json()["model_found"], false);
    model.config({{"status", 404}});
    auto missing = probe({{"endpoint", model.url()}});
    EXPECT_EQ(missing.status, 502u);
    EXPECT_EQ(missing.json()["error"], "endpoint not reachable or does not speak the Vantelle API");
    // The port from free_port has no listener, so the connection is refused.
    auto refused = probe({{"endpoint", "http://127.0.0.1:" + std::to_string(wire::free_port())}});
    EXPECT_EQ(refused.status, 502u);
    EXPECT_EQ(refused.json()["error"], "endpoint not reachable");
    EXPECT_EQ(probe({{"model_id", "m"}}).status, 400u);
}

}  // namespace
