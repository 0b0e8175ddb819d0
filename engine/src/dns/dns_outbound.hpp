#pragma once

#include "dns/dns_resolver.hpp"
#include "net/outbound.hpp"

#include <memory>
#include <string>

namespace zelmor::engine::dns {

// The "dns" outbound ("dns-out"): plain DNS queries that routing sends here, over UDP or over
// TCP with the 2-byte length framing, are answered by the DNS module instead of leaving the
// machine. UDP queries of one flow are answered concurrently; TCP queries in order.
class DnsOutbound final : public Outbound {
 public:
  DnsOutbound(std::string tag, std::shared_ptr<DnsResolver> resolver);

  const std::string& tag() const override { return tag_; }
  boost::asio::awaitable<std::unique_ptr<ByteStream>> connect(const Destination& to) override;
  boost::asio::awaitable<std::unique_ptr<DatagramPath>> open_udp(const Destination& first) override;

 private:
  std::string tag_;
  std::shared_ptr<DnsResolver> resolver_;
};

}  // namespace zelmor::engine::dns
