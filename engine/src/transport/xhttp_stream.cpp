/*
 * Carries a ByteStream over XHTTP requests made through an HttpRequester. open creates the stream,
 * and start sends the requests its mode needs: one streaming POST for stream_one; otherwise a GET
 * for the download, plus a streaming POST for stream_up whose answer is drained in the background.
 * In packet_up, write cuts the data into pieces and post_packet sends each one as a numbered POST
 * in its own coroutine. These coroutines share a Posts object with the stream, holding the count
 * in flight, the first failure and a weak handle on the download. A failed POST closes the
 * download, so a pending read_some wakes and rethrows that failure.
 */
#include "transport/xhttp_stream.hpp"

#include "transport/browser_user_agent.hpp"
#include "transport/transport_error.hpp"

#include <openssl/rand.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// Draws 64 random bits from OpenSSL and reduces them modulo bound; a bound of 0 gives 0.
std::uint64_t random_below(std::uint64_t bound) {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    throw std::runtime_error("no random source");
  }
  return bound == 0 ? 0 : value % bound;
}

// The result lies in [min, max): {100, 1000} yields 100 to 999. A range with max <= min, such as
// {30, 30}, always gives min.
std::int64_t random_in(const config::IntRange& range) {
  if (range.max <= range.min) return range.min;
  return range.min +
         static_cast<std::int64_t>(random_below(static_cast<std::uint64_t>(range.max - range.min)));
}

// Builds a version 4 UUID: byte 6 gets version nibble 4 and byte 8 the variant bits 10. The dashes
// before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex groups.
std::string random_uuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), bytes.size()) != 1) throw std::runtime_error("no random source");
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

// Reads a response body to its end, for answers nobody needs.
asio::awaitable<void> drain(std::shared_ptr<HttpExchange> exchange) {
  // The loop ends only when read_some throws, and any system_error ends it quietly.
  std::array<std::byte, 4096> sink;
  try {
    for (;;) co_await exchange->read_some(sink);
  } catch (const boost::system::system_error&) {
  }
}

}  // namespace

// "x" gives path "/x/" with no query; an empty setting gives "/".
XhttpPath xhttp_path(std::string_view configured) {
  XhttpPath out;
  const auto question = configured.find('?');
  out.path = std::string(configured.substr(0, question));
  if (question != std::string_view::npos) out.query = std::string(configured.substr(question + 1));
  if (!out.path.starts_with('/')) out.path.insert(out.path.begin(), '/');
  if (!out.path.ends_with('/')) out.path += '/';
  return out;
}

// path_ is computed from options_, which is declared and initialised just before it; the
// moved-from options parameter is empty by then.
XhttpStream::XhttpStream(Key, std::shared_ptr<HttpRequester> requester, XhttpOptions options,
                         asio::any_io_executor executor)
    : requester_(std::move(requester)),
      options_(std::move(options)),
      path_(xhttp_path(options_.path)),
      executor_(executor),
      post_timer_(executor),
      posts_(std::make_shared<Posts>(executor)) {}

XhttpStream::~XhttpStream() {
  // Only the upload is closed here. POST coroutines still in flight keep Posts alive through their
  // own shared_ptr.
  if (upload_) upload_->close();
}

HttpRequestSpec XhttpStream::request(std::string method, const std::string& suffix) const {
  HttpRequestSpec spec;
  spec.method = std::move(method);
  // Path "/a/", suffix "<uuid>" and query "x=1" give "/a/<uuid>?x=1".
  spec.target = path_.path + suffix + (path_.query.empty() ? "" : "?" + path_.query);
  // Servers want 100-1000 bytes of padding on every request, here in the Referer.
  const auto padding =
      static_cast<std::size_t>(std::max<std::int64_t>(0, random_in(options_.padding_bytes)));
  spec.headers.push_back({"referer", options_.scheme + "://" + options_.host + path_.path +
                                         "?x_padding=" + std::string(padding, 'X')});
  spec.headers.push_back({"user-agent", kBrowserUserAgent});
  for (const auto& header : options_.headers) {
    std::string name = header.name;
    // Names are sent lowercased, as HTTP/2 requires. Configured host, content-length and
    // transfer-encoding headers are never passed on.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "host" || name == "content-length" || name == "transfer-encoding") continue;
    spec.headers.push_back({name, header.value});
  }
  return spec;
}

asio::awaitable<std::unique_ptr<XhttpStream>> XhttpStream::open(
    std::shared_ptr<HttpRequester> requester, XhttpOptions options) {
  // The stream takes the executor of the coroutine that opens it; post_timer_, Posts and every
  // spawned coroutine run on it.
  auto executor = co_await asio::this_coro::executor;
  auto stream =
      std::make_unique<XhttpStream>(Key{}, std::move(requester), std::move(options), executor);
  // The requests are sent before the caller gets the stream; if sending throws, open throws and
  // the stream is destroyed.
  co_await stream->start();
  co_return stream;
}

asio::awaitable<void> XhttpStream::start() {
  // stream_one has no session id and no download_; read_some then reads the response to this one
  // POST.
  if (options_.mode == config::XhttpMode::stream_one) {
    auto both = streaming_request("");
    upload_ = co_await requester_->send(std::move(both));
    co_return;
  }
  session_ = random_uuid();
  auto download = request("GET", session_);
  download_ = co_await requester_->send(std::move(download));
  // Posts holds only a weak handle, so POST coroutines never keep the download alive after the
  // stream lets it go.
  posts_->download = download_;
  if (options_.mode == config::XhttpMode::stream_up) {
    auto upload = streaming_request(session_);
    upload_ = co_await requester_->send(std::move(upload));
    // Its answer carries nothing for us (servers may pad it); reading it keeps the window open.
    asio::co_spawn(executor_, drain(upload_), [](std::exception_ptr) {});
  }
}

HttpRequestSpec XhttpStream::streaming_request(const std::string& suffix) const {
  auto spec = request("POST", suffix);
  if (!options_.no_grpc_header) spec.headers.push_back({"content-type", "application/grpc"});
  return spec;
}

asio::awaitable<std::size_t> XhttpStream::read_some(std::span<std::byte> buffer) {
  // Without a separate download (stream_one), the response to the streaming POST is the downlink.
  HttpExchange& download = download_ ? *download_ : *upload_;
  // The status is awaited on the first read. A non-200 answer throws before any body byte is
  // returned, and download_checked_ stays false, so every later read checks and throws again.
  if (!download_checked_) {
    const int status = co_await download.status();
    if (status != 200) {
      fail(TransportError::upgrade_refused, "XHTTP server answered HTTP " + std::to_string(status));
    }
    download_checked_ = true;
  }
  try {
    co_return co_await download.read_some(buffer);
  } catch (const boost::system::system_error&) {
    // A refused POST closed the download: that refusal is the reason.
    if (posts_->failure) std::rethrow_exception(posts_->failure);
    throw;
  }
}

asio::awaitable<void> XhttpStream::send_post(std::shared_ptr<HttpRequester> requester,
                                             HttpRequestSpec spec, std::shared_ptr<Posts> posts) {
  try {
    // The coroutine owns its own references to requester and posts, so it may finish after the
    // stream is gone.
    std::shared_ptr<HttpExchange> exchange = co_await requester->send(std::move(spec));
    const int status = co_await exchange->status();
    if (status != 200) {
      fail(TransportError::upgrade_refused, "XHTTP upload answered HTTP " + std::to_string(status));
    }
    co_await drain(exchange);
  } catch (const std::exception&) {
    // A lost piece of the uplink cannot be made good: the whole stream fails.
    if (!posts->failure) posts->failure = std::current_exception();
    // Closing the download makes a pending or later read_some fail and then report this failure.
    if (auto download = posts->download.lock()) download->close();
  }
  // Reached after success and after a caught failure alike, so in_flight drops and a writer
  // waiting in post_packet wakes.
  --posts->in_flight;
  posts->changed.notify();
}

asio::awaitable<void> XhttpStream::post_packet(std::span<const std::byte> data) {
  // A configured limit of 0 counts as 1.
  const std::size_t limit = std::max<std::size_t>(1, options_.posts_in_flight);
  while (posts_->in_flight >= limit && !posts_->failure) co_await posts_->changed.wait();
  // A failure of any earlier POST stops this write, even when a slot is free.
  if (posts_->failure) std::rethrow_exception(posts_->failure);
  // Posts keep the configured distance in time, as servers expect of a browser-like client.
  const auto interval = std::chrono::milliseconds(random_in(options_.min_posts_interval_ms));
  // With an interval of 30 ms and the previous POST sent 10 ms ago, the timer waits the remaining
  // 20 ms.
  const auto earliest = last_post_ + interval;
  if (std::chrono::steady_clock::now() < earliest) {
    post_timer_.expires_at(earliest);
    // close() cancels this timer, which makes the wait throw, so the write fails.
    co_await post_timer_.async_wait(asio::use_awaitable);
  }
  last_post_ = std::chrono::steady_clock::now();
  // Sequence numbers start at 0 and grow by one per POST: "/a/<uuid>/0", then "/a/<uuid>/1".
  auto spec = request("POST", session_ + "/" + std::to_string(next_seq_++));
  spec.body.emplace(data.begin(), data.end());
  // Counted before the spawn, so the next post_packet sees this POST even before its coroutine has
  // run.
  ++posts_->in_flight;
  asio::co_spawn(executor_, send_post(requester_, std::move(spec), posts_), asio::detached);
}

asio::awaitable<void> XhttpStream::write(std::span<const std::byte> data) {
  if (options_.mode != config::XhttpMode::packet_up) {
    co_await upload_->write(data);
    co_return;
  }
  const auto limit =
      static_cast<std::size_t>(std::max<std::int64_t>(1, random_in(options_.max_each_post_bytes)));
  // An empty write sends no POST.
  while (!data.empty()) {
    const std::size_t take = std::min(data.size(), limit);
    co_await post_packet(data.first(take));
    data = data.subspan(take);
  }
}

asio::awaitable<void> XhttpStream::shutdown_write() {
  // packet-up has no way to say that the uplink ended; the download's end closes the session.
  if (options_.mode != config::XhttpMode::packet_up) co_await upload_->shutdown_write();
}

void XhttpStream::close() {
  // Cancelling the timer aborts a post_packet waiting out its interval; POSTs already sent are not
  // cancelled here.
  post_timer_.cancel();
  if (download_) download_->close();
  if (upload_) upload_->close();
}

}  // namespace zelmor::engine
