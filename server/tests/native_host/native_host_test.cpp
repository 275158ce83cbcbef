#include <gtest/gtest.h>

#include "native_host/native_host.hpp"

using namespace test_support;

// The host brings the server up in native mode on a free port and announces it.
TEST(NativeHostTest, ServesNativeRoutesOnTheAnnouncedPort) {
    TempDir home;
    NativeHost host(home.path());
    auto caps =
        http(host.port(), "GET", "/api/native/caps", "", {{"Host", "127.0.0.1:" + std::to_string(host.port())}});
    ASSERT_EQ(caps.status, 200u) << caps.body;
    EXPECT_EQ(caps.json().value("app", ""), "vantelle");
}
