#pragma once

#include "config/config.hpp"
#include "net/outbound.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace zelmor::engine {

// Connections straight to their destination, optionally pinned to a network interface and
// with the first bytes fragmented. Also serves as the dialer under proxy outbounds.
class FreedomOutbound final : public Outbound {
 public:
  FreedomOutbound(std::string tag, std::optional<config::Fragment> fragment, std::string interface,
                  std::chrono::milliseconds connect_timeout);

  const std::string& tag() const override { return tag_; }
  boost::asio::awaitable<std::unique_ptr<ByteStream>> connect(const Destination& to) override;
  boost::asio::awaitable<std::unique_ptr<DatagramPath>> open_udp(const Destination& first) override;

 private:
  std::string tag_;
  std::optional<config::Fragment> fragment_;
  std::string interface_;
  std::chrono::milliseconds connect_timeout_;
};

}  // namespace zelmor::engine
