#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/backend.hpp"

using namespace vantelle_server::backend;

TEST(BackendUrlTest, EnvironmentOverridesAndDefault) {
    ::unsetenv("VANTELLE_BACKEND_URL");
    EXPECT_EQ(backend_url(), DEFAULT_BACKEND_URL);
    ::setenv("VANTELLE_BACKEND_URL", "http://127.0.0.1:9//", 1);
    EXPECT_EQ(backend_url(), "http://127.0.0.1:9//");  // used exactly as set
    EXPECT_EQ(join_url(backend_url(), "/api/health"), "http://127.0.0.1:9/api/health");
    ::setenv("VANTELLE_BACKEND_URL", "", 1);
    EXPECT_EQ(backend_url(), "");
    ::setenv("VANTELLE_BACKEND_URL", "http://\xff", 1);  // not UTF-8
    EXPECT_EQ(backend_url(), DEFAULT_BACKEND_URL);
    ::unsetenv("VANTELLE_BACKEND_URL");
}

TEST(BackendUrlTest, NativeBackendIsSeparate) {
    ::setenv("VANTELLE_BACKEND_URL", "http://a", 1);
    ::unsetenv("VANTELLE_NATIVE_BACKEND");
    EXPECT_EQ(native_backend_url(), DEFAULT_BACKEND_URL);
    ::setenv("VANTELLE_NATIVE_BACKEND", "http://b/", 1);
    EXPECT_EQ(native_backend_url(), "http://b/");
    EXPECT_EQ(backend_url(), "http://a");
    ::unsetenv("VANTELLE_BACKEND_URL");
    ::unsetenv("VANTELLE_NATIVE_BACKEND");
}
