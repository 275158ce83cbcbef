/*
 * Checks how the backend address comes from the environment: unset gives the default, a set value
 * (even empty) is returned unchanged, and a value that is not UTF-8 falls back to the default.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/backend.hpp"
#include "support/scoped_env.hpp"

using namespace vantelle_server::backend;

TEST(BackendUrlTest, EnvironmentOverridesAndDefault) {
    test_support::ScopedEnv url("VANTELLE_BACKEND_URL", std::nullopt);
    EXPECT_EQ(backend_url(), DEFAULT_BACKEND_URL);
    url.set("http://127.0.0.1:9//");
    EXPECT_EQ(backend_url(), "http://127.0.0.1:9//");  // used exactly as set
    // join_url merges the base's trailing slashes and the path's leading slash into one.
    EXPECT_EQ(join_url(backend_url(), "/api/health"), "http://127.0.0.1:9/api/health");
    url.set("");
    EXPECT_EQ(backend_url(), "");
    url.set("http://\xff");  // not UTF-8
    EXPECT_EQ(backend_url(), DEFAULT_BACKEND_URL);
}

TEST(BackendUrlTest, NativeBackendIsSeparate) {
    test_support::ScopedEnv url("VANTELLE_BACKEND_URL", "http://a");
    test_support::ScopedEnv native("VANTELLE_NATIVE_BACKEND", std::nullopt);
    // The native variable is read on its own, so setting only the general one still leaves the
    // native default.
    EXPECT_EQ(native_backend_url(), DEFAULT_BACKEND_URL);
    native.set("http://b/");
    EXPECT_EQ(native_backend_url(), "http://b/");
    EXPECT_EQ(backend_url(), "http://a");
}
