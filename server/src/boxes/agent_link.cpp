#include "boxes/agent_link.hpp"

namespace vantelle_server::box_agent {

domains::AbortHandle spawn(std::shared_ptr<AppData>, std::string, std::string) { return {}; }

}  // namespace vantelle_server::box_agent
