#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::engine {

struct DialOptions {
  // Network interface every socket is pinned to; empty lets the routing table decide.
  std::string interface;
  // Resolving and connecting together must finish within this time.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
};

// Resolves `host` (a name or an address literal) and connects to its addresses in turn until
// one answers. Throws system_error: TransportError::timed_out, resolve_failed,
// interface_unavailable, or the last connect error.
boost::asio::awaitable<boost::asio::ip::tcp::socket> dial_tcp(std::string_view host,
                                                              std::uint16_t port,
                                                              const DialOptions& options);

// Resolves `host` to its addresses (an address literal resolves to itself), within `timeout`.
boost::asio::awaitable<std::vector<boost::asio::ip::address>> resolve_host(
    std::string_view host, std::chrono::milliseconds timeout);

// Applies DialOptions::interface to a freshly opened socket; throws interface_unavailable.
void bind_socket(boost::asio::ip::tcp::socket& socket, bool ipv6, std::string_view interface);
void bind_socket(boost::asio::ip::udp::socket& socket, bool ipv6, std::string_view interface);

}  // namespace zelmor::engine
