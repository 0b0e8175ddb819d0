#pragma once

#include "config/config.hpp"
#include "net/byte_stream.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelmor::engine {
class TlsContext;
}

namespace zelmor::engine::dns {

// DNS over HTTPS (RFC 8484): each query is an HTTP/1.1 POST of an application/dns-message body
// to the server's path. Connections stay open for the next query (one idle connection per
// server is kept). Lives on the engine's loop thread; hold it in a shared_ptr, because queries
// still running after a winner was found keep it alive.
class DohClient : public std::enable_shared_from_this<DohClient> {
 public:
  // Opens the HTTPS byte stream (TLS already established) to `server`.
  using Connector =
      std::function<boost::asio::awaitable<std::unique_ptr<ByteStream>>(const config::DnsServer&)>;

  explicit DohClient(Connector connect,
                     std::chrono::steady_clock::duration timeout = std::chrono::seconds(5));

  // Sends `query` and returns the reply message. Throws std::runtime_error when the server
  // cannot be reached, answers other than 200 with a DNS message, or when connecting, sending
  // and reading together take longer than the timeout.
  boost::asio::awaitable<std::vector<std::byte>> exchange(const config::DnsServer& server,
                                                          std::vector<std::byte> query);

 private:
  boost::asio::awaitable<std::vector<std::byte>> exchange_on(ByteStream& stream,
                                                             const config::DnsServer& server,
                                                             const std::vector<std::byte>& query,
                                                             bool& keep_alive);

  struct Pending;
  boost::asio::awaitable<std::vector<std::byte>> work(std::shared_ptr<DohClient> self,
                                                      std::shared_ptr<Pending> pending,
                                                      const config::DnsServer server,
                                                      const std::vector<std::byte> query);

  // Exchanges running at once, the late ones included.
  static constexpr std::size_t kMaxWorkers = 256;

  Connector connect_;
  std::chrono::steady_clock::duration timeout_;
  std::size_t workers_ = 0;
  std::map<std::string, std::unique_ptr<ByteStream>> idle_;
};

// The production connector: a connection through `open` (normally the outbound that routing
// picks for the DNS section's tag) to the server's address, then TLS with the server's name —
// for "https://1.1.1.1/dns-query" the address itself, which the certificate must list.
DohClient::Connector https_connector(
    std::function<boost::asio::awaitable<std::unique_ptr<ByteStream>>(const Destination&)> open,
    std::shared_ptr<const TlsContext> tls);

}  // namespace zelmor::engine::dns
