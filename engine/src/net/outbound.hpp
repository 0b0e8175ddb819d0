#pragma once

#include "net/byte_stream.hpp"
#include "net/datagram_path.hpp"
#include "net/destination.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace zelmor::engine {

// A way out of the engine: freedom (direct), VLESS over a transport, the DNS answerer. The
// router picks one per connection by tag. Implementations throw system_error on failure.
class Outbound {
 public:
  virtual ~Outbound() = default;

  virtual const std::string& tag() const = 0;
  virtual boost::asio::awaitable<std::unique_ptr<ByteStream>> connect(const Destination& to) = 0;
  // `first` is the first packet's destination; later sends on the path may name others.
  virtual boost::asio::awaitable<std::unique_ptr<DatagramPath>> open_udp(
      const Destination& first) = 0;
  // Closes what the outbound keeps open between flows (connections that carry several), so
  // that nothing waits on them once the engine stops. Open flows are closed by their owners.
  virtual void close() {}
};

}  // namespace zelmor::engine
