#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace zelmor::engine {

enum class Network : std::uint8_t { tcp, udp };

// Where a proxied connection or datagram goes: a domain name or an IP address, and a port.
struct Destination {
  std::variant<std::string, boost::asio::ip::address> host;
  std::uint16_t port = 0;
  Network network = Network::tcp;

  bool is_domain() const { return std::holds_alternative<std::string>(host); }
  const std::string& domain() const { return std::get<std::string>(host); }
  const boost::asio::ip::address& address() const {
    return std::get<boost::asio::ip::address>(host);
  }
  // The same remote end, whatever the network.
  bool same_end(const Destination& other) const { return host == other.host && port == other.port; }
  // "example.com:443" / "1.2.3.4:53" / "[::1]:80", for error texts.
  std::string to_string() const;

  friend bool operator==(const Destination&, const Destination&) = default;
};

}  // namespace zelmor::engine
