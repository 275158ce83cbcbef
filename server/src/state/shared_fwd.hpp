// Forward declaration of the shared state, for headers that only pass it along.
#pragma once

namespace vantelle_server::rwlock {
template <class T>
class Locked;
}

namespace vantelle_server::state {
struct AppState;
using SharedState = rwlock::Locked<AppState>;
}  // namespace vantelle_server::state
