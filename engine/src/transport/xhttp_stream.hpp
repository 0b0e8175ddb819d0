#pragma once

#include "config/config.hpp"
#include "net/byte_stream.hpp"
#include "transport/http_exchange.hpp"
#include "transport/wake_signal.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace zelmor::engine {

struct XhttpOptions {
  // packet_up, stream_up or stream_one; "auto" is resolved by the caller.
  config::XhttpMode mode = config::XhttpMode::packet_up;
  std::string path;  // as configured; a query part is kept for every request
  std::string host;  // for the Referer
  std::string scheme = "https";
  std::vector<Http2Header> headers;  // configured extra headers
  config::IntRange padding_bytes{100, 1000};
  bool no_grpc_header = false;
  config::IntRange max_each_post_bytes{1000000, 1000000};
  config::IntRange min_posts_interval_ms{30, 30};
  // packet-up: POSTs that may await their answer at once. Servers hold at most 30 posts that
  // arrive ahead of their turn, so this stays well below that.
  std::size_t posts_in_flight = 4;
};

// The request path and query of an XHTTP path setting: the path starts and ends with "/",
// the query (without "?") is kept apart. "/a?x=1" gives {"/a/", "x=1"}.
struct XhttpPath {
  std::string path;
  std::string query;
};
XhttpPath xhttp_path(std::string_view configured);

// The proxied bytes over XHTTP: downlink as the body of one response, uplink as the body of a
// streaming POST (stream-up, stream-one) or as numbered POSTs (packet-up) of a session named
// by a random UUID. The download response is checked on the first read. packet-up keeps up to
// `posts_in_flight` POSTs waiting for their answers; the server puts them in order by their
// numbers, and a refused one fails the stream.
class XhttpStream final : public ByteStream {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Sends the download request (and with stream-up the upload request) at once.
  static boost::asio::awaitable<std::unique_ptr<XhttpStream>> open(
      std::shared_ptr<HttpRequester> requester, XhttpOptions options);

  XhttpStream(Key, std::shared_ptr<HttpRequester> requester, XhttpOptions options,
              boost::asio::any_io_executor executor);
  ~XhttpStream() override;

  boost::asio::any_io_executor get_executor() override { return executor_; }
  // Throws TransportError::upgrade_refused when the download is not answered with 200.
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override;
  // packet-up: throws TransportError::upgrade_refused when a POST is not answered with 200.
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  boost::asio::awaitable<void> shutdown_write() override;
  void close() override;

 private:
  boost::asio::awaitable<void> start();
  HttpRequestSpec request(std::string method, const std::string& suffix) const;
  // A POST whose body streams (the upload of stream-up, both ways of stream-one).
  HttpRequestSpec streaming_request(const std::string& suffix) const;
  boost::asio::awaitable<void> post_packet(std::span<const std::byte> data);

  // What the stream shares with its POSTs in flight, which may outlive it.
  struct Posts {
    explicit Posts(const boost::asio::any_io_executor& executor) : changed(executor) {}
    std::size_t in_flight = 0;
    std::exception_ptr failure;
    std::weak_ptr<HttpExchange> download;  // closed when a POST fails, so reads fail too
    WakeSignal changed;
  };
  static boost::asio::awaitable<void> send_post(std::shared_ptr<HttpRequester> requester,
                                                HttpRequestSpec spec, std::shared_ptr<Posts> posts);

  std::shared_ptr<HttpRequester> requester_;
  XhttpOptions options_;
  XhttpPath path_;
  boost::asio::any_io_executor executor_;
  std::string session_;
  std::shared_ptr<HttpExchange> download_;
  std::shared_ptr<HttpExchange> upload_;
  bool download_checked_ = false;
  std::uint64_t next_seq_ = 0;
  std::chrono::steady_clock::time_point last_post_{};
  boost::asio::steady_timer post_timer_;
  std::shared_ptr<Posts> posts_;
};

}  // namespace zelmor::engine
