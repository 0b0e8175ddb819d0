#pragma once

#include "config/config.hpp"
#include "dns/dns_cache.hpp"
#include "dns/dns_message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelmor::engine::dns {

// The engine's DNS module: answers questions from its cache or from the configured servers,
// and applies "queryStrategy" ("UseIPv4": AAAA questions get an empty answer without a query)
// and "enableParallelQuery" (every server at once, the first good answer wins; otherwise one
// after another). Lives on the engine's loop thread.
class DnsResolver {
 public:
  // One query to one server, returning the server's reply message; throws on failure.
  using Exchange = std::function<boost::asio::awaitable<std::vector<std::byte>>(
      const config::DnsServer& server, std::vector<std::byte> query)>;

  struct Options {
    std::size_t cache_capacity = 4096;
    // Upper bound on how long an answer is kept, whatever its TTL says.
    std::uint32_t max_ttl = 86400;
    // How long a failure or an answer without records and SOA is kept.
    std::uint32_t negative_ttl = 30;
    // What the cached answers may take in memory, records and names as they are kept.
    std::size_t cache_bytes = 4u * 1024 * 1024;
    // Lookups waiting for the servers at once, merged ones included. Past it a query is answered
    // SERVFAIL at once, so a slow or silent path cannot make waiting queries pile up.
    std::size_t max_in_flight = 512;
    DnsCache::Clock clock = &std::chrono::steady_clock::now;
  };

  DnsResolver(config::DnsConfig config, Exchange exchange, Options options);
  DnsResolver(config::DnsConfig config, Exchange exchange)
      : DnsResolver(std::move(config), std::move(exchange), Options{}) {}

  // The reply to one plain DNS query as a client sent it. `udp_limit` caps a UDP reply (512
  // bytes, or the EDNS size the query offers up to 4096); larger replies are truncated with
  // TC set. A malformed query gets FORMERR when its ID can be read and nothing otherwise
  // (empty result). Never throws for anything the query or the servers do.
  boost::asio::awaitable<std::vector<std::byte>> answer(std::vector<std::byte> query, bool udp);

  // The addresses of `name` allowed by the query strategy; empty when it does not resolve.
  boost::asio::awaitable<std::vector<boost::asio::ip::address>> resolve(std::string name);

 private:
  // The answer to one question: cache, then servers. None when no server gave a good answer or
  // too many lookups are waiting. A question already being asked is not asked again: the later
  // lookups wait for the first one's answer.
  boost::asio::awaitable<std::optional<DnsCache::Answer>> lookup(const Question& question);
  boost::asio::awaitable<std::optional<Message>> ask_servers(const Question& question);
  bool filtered(std::uint16_t question_type) const;

  boost::asio::awaitable<std::optional<DnsCache::Answer>> ask_and_store(const Question& question);

  struct InFlight;
  config::DnsConfig config_;
  Exchange exchange_;
  Options options_;
  DnsCache cache_;
  std::unordered_map<std::string, std::shared_ptr<InFlight>> in_flight_;
  std::size_t waiting_ = 0;
};

}  // namespace zelmor::engine::dns
