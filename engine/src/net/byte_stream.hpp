#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <span>

namespace zelmor::engine {

// An ordered, reliable byte stream: a TCP socket, a TLS session, a WebSocket, a VLESS
// connection, a gRPC or XHTTP tunnel. Every layer of an outbound is a ByteStream wrapping the
// one below it, so transports, security and the proxy protocol stack freely.
//
// Errors are thrown as boost::system::system_error; the peer's orderly end of stream is
// boost::asio::error::eof from read_some. At most one read and one write may be outstanding.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual boost::asio::any_io_executor get_executor() = 0;
  // Reads at least one byte into `buffer`.
  virtual boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) = 0;
  // Completes when read_some may have something to return (or an end or error to report), so
  // that a caller can wait without holding a buffer; a stream that cannot tell completes at
  // once and read_some does the waiting. Not concurrent with read_some.
  virtual boost::asio::awaitable<void> wait_readable();
  // Writes all of `data`.
  virtual boost::asio::awaitable<void> write(std::span<const std::byte> data) = 0;
  // Tells the peer no more data follows (TCP half close, TLS close_notify, end of a request
  // body); reading may continue.
  virtual boost::asio::awaitable<void> shutdown_write() = 0;
  // Ends the stream at once; outstanding operations fail with operation_aborted.
  virtual void close() = 0;

  // read_some and write with the end of stream and I/O errors returned instead of thrown (other
  // exceptions still propagate). A relay ends every connection through these, and an exception
  // thrown through a stack of coroutines costs more than relaying a short connection; the
  // streams a tunnel's connections end on override them, the others keep these defaults.
  struct ReadOutcome {
    std::size_t bytes = 0;  // none when `error` is set
    boost::system::error_code error;
  };
  virtual boost::asio::awaitable<ReadOutcome> try_read_some(std::span<std::byte> buffer);
  virtual boost::asio::awaitable<boost::system::error_code> try_write(
      std::span<const std::byte> data);
};

}  // namespace zelmor::engine
