#pragma once

#include "net/destination.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <span>
#include <vector>

namespace zelmor::engine {

struct Datagram {
  Destination peer;  // the remote end: destination of an outgoing, source of an incoming one
  std::vector<std::byte> payload;
};

// A UDP association through an outbound: packets to and from one or more remote ends. Errors
// are thrown as boost::system::system_error; close() ends pending receives with
// operation_aborted.
class DatagramPath {
 public:
  virtual ~DatagramPath() = default;

  virtual boost::asio::any_io_executor get_executor() = 0;
  virtual boost::asio::awaitable<void> send(const Destination& to,
                                            std::span<const std::byte> payload) = 0;
  // Several datagrams to one end, in order. A path that frames datagrams on a stream sends
  // them in one write (one TLS record, one system call) instead of one write each.
  virtual boost::asio::awaitable<void> send_all(
      const Destination& to, std::span<const std::span<const std::byte>> payloads);
  virtual boost::asio::awaitable<Datagram> receive() = 0;
  // Completes when receive() may have a datagram to return (or an end or error to report), so
  // that a quiet flow's reader waits without a frame of receive() held; a path that cannot tell
  // completes at once and receive() does the waiting. Not concurrent with receive().
  virtual boost::asio::awaitable<void> wait_readable();
  virtual void close() = 0;
};

}  // namespace zelmor::engine
