#include "system/route_plan.hpp"

#include <algorithm>

namespace zelmor::engine::system {
namespace {

namespace ip = boost::asio::ip;

config::Cidr network_of(const config::Cidr& prefix) {
  if (prefix.address.is_v4()) {
    const std::uint32_t mask =
        prefix.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min<int>(prefix.prefix, 32));
    return {ip::address_v4(prefix.address.to_v4().to_uint() & mask), prefix.prefix};
  }
  auto bytes = prefix.address.to_v6().to_bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int keep = static_cast<int>(prefix.prefix) - static_cast<int>(i * 8);
    if (keep <= 0)
      bytes[i] = 0;
    else if (keep < 8)
      bytes[i] &= static_cast<std::uint8_t>(0xff << (8 - keep));
  }
  return {ip::address_v6(bytes), prefix.prefix};
}

}  // namespace

std::vector<config::Cidr> plan_routes(const std::vector<config::Cidr>& table, bool ipv6) {
  std::vector<config::Cidr> routes;
  auto add = [&routes](const config::Cidr& route) {
    if (std::find(routes.begin(), routes.end(), route) == routes.end()) routes.push_back(route);
  };
  for (const config::Cidr& entry : table) {
    const bool v4 = entry.address.is_v4();
    if (!v4 && !ipv6) continue;
    if (entry.prefix == 0) {
      if (v4) {
        add({ip::make_address("0.0.0.0"), 1});
        add({ip::make_address("128.0.0.0"), 1});
      } else {
        add({ip::make_address("::"), 1});
        add({ip::make_address("8000::"), 1});
      }
    } else {
      add(network_of(entry));
    }
  }
  return routes;
}

}  // namespace zelmor::engine::system
