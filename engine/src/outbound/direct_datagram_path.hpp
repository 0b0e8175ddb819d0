#pragma once

#include "net/datagram_path.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelmor::engine {

// UDP straight out of the machine: one socket of the first destination's address family,
// pinned to an interface when one is given. Names are resolved on send and remembered.
class DirectDatagramPath final : public DatagramPath {
 public:
  DirectDatagramPath(boost::asio::ip::udp::socket socket,
                     std::chrono::milliseconds resolve_timeout);

  // Opens the socket for `first` (resolving it when it is a name) and binds it to `interface`.
  static boost::asio::awaitable<std::unique_ptr<DirectDatagramPath>> open(
      const Destination& first, const std::string& interface,
      std::chrono::milliseconds resolve_timeout);

  boost::asio::any_io_executor get_executor() override { return socket_.get_executor(); }
  // A destination of the other address family than the socket's is dropped, as UDP may.
  boost::asio::awaitable<void> send(const Destination& to,
                                    std::span<const std::byte> payload) override;
  boost::asio::awaitable<Datagram> receive() override;
  void close() override;

 private:
  boost::asio::awaitable<std::optional<boost::asio::ip::address>> address_of(const Destination& to);

  boost::asio::ip::udp::socket socket_;
  std::chrono::milliseconds resolve_timeout_;
  std::map<std::string, boost::asio::ip::address> resolved_;
};

}  // namespace zelmor::engine
