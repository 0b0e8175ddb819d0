/*
 * Opens a byte stream over an HTTPUpgrade handshake. connect() sends a GET asking to upgrade to
 * websocket, reads the answer head up to its blank line under a deadline, and accepts only status
 * 101. Any bytes the server sent after the head are kept and handed out by read_some() before
 * reads go to the lower stream.
 */
#include "transport/http_upgrade_stream.hpp"

#include "transport/deadline.hpp"
#include "transport/transport_error.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// An answer head larger than this is not from an HTTPUpgrade server.
constexpr std::size_t kMaxUpgradeAnswer = 8 * 1024;

std::span<const std::byte> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// "HTTP/1.1 101 Switching Protocols" -> 101; 0 when the line is not a status line.
int status_of(std::string_view head) {
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  if (!line.starts_with("HTTP/1.")) return 0;
  const auto space = line.find(' ');
  // The status is the three characters after the first space; HTTP/1.1 101 Switching Protocols
  // gives 101, and a line too short to hold them gives 0.
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

}  // namespace

HttpUpgradeStream::HttpUpgradeStream(Key, std::unique_ptr<ByteStream> lower,
                                     std::vector<std::byte> early)
    : lower_(std::move(lower)), early_(std::move(early)) {}

asio::awaitable<std::unique_ptr<HttpUpgradeStream>> HttpUpgradeStream::connect(
    std::unique_ptr<ByteStream> lower, const HttpUpgradeOptions& options) {
  const std::string path = options.path.empty() ? std::string("/") : options.path;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + options.host +
                              "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                              "User-Agent: Mozilla/5.0\r\n\r\n";
  ByteStream& stream = *lower;
  // On expiry the deadline closes the stream, which makes the pending read or write fail. The
  // catch below turns that failure into timed_out, and any other error is rethrown unchanged.
  Deadline deadline(stream.get_executor(), options.handshake_timeout,
                    [&stream] { stream.close(); });
  std::string head;
  std::vector<std::byte> early;
  try {
    co_await stream.write(as_bytes(request));
    std::array<std::byte, 2048> buffer{};
    for (;;) {
      const std::size_t count = co_await stream.read_some(buffer);
      // The search restarts three bytes back so that a blank line split across reads, such as CR
      // LF CR and then LF, is still found.
      const std::size_t searched_from = head.size() >= 3 ? head.size() - 3 : 0;
      head.append(reinterpret_cast<const char*>(buffer.data()), count);
      const auto end = head.find("\r\n\r\n", searched_from);
      if (end != std::string::npos) {
        // Bytes past the head already belong to the upgraded stream and move to early.
        const auto* rest = reinterpret_cast<const std::byte*>(head.data()) + end + 4;
        early.assign(rest, reinterpret_cast<const std::byte*>(head.data()) + head.size());
        head.resize(end + 4);
        break;
      }
      if (head.size() > kMaxUpgradeAnswer)
        fail(TransportError::bad_response, "HTTPUpgrade answer too long");
    }
  } catch (const boost::system::system_error&) {
    if (deadline.expired()) fail(TransportError::timed_out, "HTTPUpgrade handshake");
    throw;
  }
  deadline.disarm();
  const int status = status_of(head);
  if (status == 0) fail(TransportError::bad_response, "HTTPUpgrade answer is not HTTP");
  if (status != 101) {
    fail(TransportError::upgrade_refused,
         "HTTPUpgrade answered with HTTP " + std::to_string(status));
  }
  co_return std::make_unique<HttpUpgradeStream>(Key{}, std::move(lower), std::move(early));
}

asio::awaitable<std::size_t> HttpUpgradeStream::read_some(std::span<std::byte> buffer) {
  if (early_offset_ < early_.size()) {
    const std::size_t count = std::min(buffer.size(), early_.size() - early_offset_);
    std::memcpy(buffer.data(), early_.data() + early_offset_, count);
    early_offset_ += count;
    // Once drained, the early buffer is released and every later read goes straight to the lower
    // stream.
    if (early_offset_ == early_.size()) {
      early_.clear();
      early_.shrink_to_fit();
      early_offset_ = 0;
    }
    co_return count;
  }
  co_return co_await lower_->read_some(buffer);
}

}  // namespace zelmor::engine
