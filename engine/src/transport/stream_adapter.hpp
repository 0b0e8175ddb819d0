#pragma once

#include "net/byte_stream.hpp"
#include "transport/transport_error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>

#include <algorithm>
#include <exception>
#include <vector>

namespace zelmor::engine {

// Presents a ByteStream as an Asio AsyncReadStream / AsyncWriteStream, so that Beast's HTTP and
// WebSocket code runs over any stack of our layers. Each operation runs the stream's coroutine
// and completes the handler with an error code instead of an exception. The adapter does not
// own the stream.
class StreamAdapter {
 public:
  using executor_type = boost::asio::any_io_executor;

  explicit StreamAdapter(ByteStream& stream) : stream_(&stream) {}

  executor_type get_executor() { return stream_->get_executor(); }
  ByteStream& stream() { return *stream_; }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer buffer) {
          run(read(buffer), std::move(handler));
        },
        token, first_buffer<boost::asio::mutable_buffer>(buffers));
  }

  // Several buffers (an HTTP head is many) are joined into one write, so that each layer
  // below sees one piece: one TLS record, one WebSocket message, the VLESS header's company.
  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, std::vector<std::byte> joined, boost::asio::const_buffer single) {
          if (joined.empty()) {
            run(write(single), std::move(handler));
          } else {
            run(write_owned(std::move(joined)), std::move(handler));
          }
        },
        token, join(buffers), first_buffer<boost::asio::const_buffer>(buffers));
  }

 private:
  static constexpr std::size_t kMaxJoined = 64 * 1024;

  // The front of `buffers` copied into one block when it has more than one non-empty buffer;
  // empty otherwise (the first buffer is then written as it is).
  template <typename Buffers>
  static std::vector<std::byte> join(const Buffers& buffers) {
    std::size_t non_empty = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (boost::asio::const_buffer(*it).size() > 0) ++non_empty;
    }
    std::vector<std::byte> joined;
    if (non_empty < 2) return joined;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && joined.size() < kMaxJoined; ++it) {
      const boost::asio::const_buffer buffer(*it);
      const auto* data = static_cast<const std::byte*>(buffer.data());
      const std::size_t take = std::min(buffer.size(), kMaxJoined - joined.size());
      joined.insert(joined.end(), data, data + take);
    }
    return joined;
  }

  boost::asio::awaitable<std::size_t> write_owned(std::vector<std::byte> data) {
    co_await stream_->write(data);
    co_return data.size();
  }

  template <typename Buffer, typename Buffers>
  static Buffer first_buffer(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  boost::asio::awaitable<std::size_t> read(boost::asio::mutable_buffer buffer) {
    if (buffer.size() == 0) co_return 0;
    co_return co_await stream_->read_some(
        std::span<std::byte>(static_cast<std::byte*>(buffer.data()), buffer.size()));
  }

  boost::asio::awaitable<std::size_t> write(boost::asio::const_buffer buffer) {
    co_await stream_->write(
        std::span<const std::byte>(static_cast<const std::byte*>(buffer.data()), buffer.size()));
    co_return buffer.size();
  }

  template <typename Handler>
  void run(boost::asio::awaitable<std::size_t> operation, Handler handler) {
    // The caller's cancellation (a timed-out request) reaches the stream's coroutine.
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    boost::asio::co_spawn(stream_->get_executor(), std::move(operation),
                          boost::asio::bind_cancellation_slot(
                              slot, [handler = std::move(handler)](std::exception_ptr failure,
                                                                   std::size_t count) mutable {
                                boost::system::error_code error;
                                if (failure) {
                                  count = 0;
                                  try {
                                    std::rethrow_exception(failure);
                                  } catch (const boost::system::system_error& e) {
                                    error = e.code();
                                  } catch (...) {
                                    error = make_error_code(TransportError::bad_response);
                                  }
                                }
                                std::move(handler)(error, count);
                              }));
  }

  ByteStream* stream_;
};

// Beast closes the lowest layer this way when one of its own timeouts expires.
inline void beast_close_socket(StreamAdapter& adapter) {
  adapter.stream().close();
}

// WebSocket closing hooks that Beast finds by argument-dependent lookup: ending the WebSocket
// ends the stream below.
inline void teardown(boost::beast::role_type, StreamAdapter& adapter,
                     boost::system::error_code& error) {
  adapter.stream().close();
  error = {};
}

template <typename Handler>
void async_teardown(boost::beast::role_type, StreamAdapter& adapter, Handler&& handler) {
  adapter.stream().close();
  boost::asio::post(adapter.get_executor(), [handler = std::forward<Handler>(handler)]() mutable {
    std::move(handler)(boost::system::error_code());
  });
}

}  // namespace zelmor::engine
