#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor::engine {

// Pins an open, not yet connected socket to the network interface `name`, so that its traffic
// leaves through that interface whatever the routing table says (the tunnel's default route
// must never capture the engine's own connections). `socket` is the native handle (a file
// descriptor or a SOCKET). Returns an error text when the interface does not exist or cannot
// be used. Linux: SO_BINDTODEVICE; Windows: IP_UNICAST_IF / IPV6_UNICAST_IF by interface index.
//
// Kept free of Asio so the Windows implementation compiles with Windows headers only.
std::optional<std::string> bind_socket_to_interface(std::uintptr_t socket, bool ipv6,
                                                    std::string_view name);

}  // namespace zelmor::engine
