#include "backend/web_auth.hpp"

#include <cstdio>

#include "state/runtime.hpp"

namespace vantelle_server::web_auth {

void clear_external_session() { std::remove((runtime_dir() + "/external_session").c_str()); }

boost::asio::awaitable<void> mint_and_store_for_main(state::SharedState&) {
    clear_external_session();
    co_return;
}

}  // namespace vantelle_server::web_auth
