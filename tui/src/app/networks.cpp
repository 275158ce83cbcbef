/*
 * Both lookups scan kNetworks for an exact, case-sensitive id. With no match, the index lookup
 * gives kDefaultNetworkIndex and the symbol lookup gives ETH.
 */
#include "app/networks.hpp"

namespace vantelle::app {

std::size_t network_index_for_id(std::string_view id) {
    for (std::size_t i = 0; i < kNetworks.size(); ++i)
        if (kNetworks[i].id == id) return i;
    return kDefaultNetworkIndex;
}

std::string_view native_symbol_for_network(std::string_view id) {
    for (const auto& n : kNetworks)
        if (n.id == id) return n.native_symbol;
    return "ETH";
}

}  // namespace vantelle::app
