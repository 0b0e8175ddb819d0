/*
 * Carries the tunnel as one gRPC call on an HTTP/2 request. open() sends the request head and
 * returns without waiting for an answer. The first read_some() checks the response head. After
 * that, response body chunks pass through GrpcMessageReader into pending_, which is handed out
 * from pending_offset_. write() frames data into messages for the request body. When the body
 * ends, the trailers' grpc-status is checked, and a body that stops inside a message is an error.
 */
#include "transport/grpc_stream.hpp"

#include "transport/browser_user_agent.hpp"
#include "transport/transport_error.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// Writes are cut into messages of at most this much data.
constexpr std::size_t kMaxSent = 64 * 1024;

// Accepts letters, digits and the punctuation a path segment may hold unescaped.
bool unreserved_in_path(unsigned char c) {
  return std::isalnum(c) != 0 || std::strchr("-._~!$&'()*+,;=:@", c) != nullptr;
}

std::string escape_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The c != 0 test is needed because strchr() finds the string's terminator for a zero byte,
    // which would otherwise let NUL through unescaped.
    if (c != 0 && unreserved_in_path(c)) {
      out += ch;
    } else {
      out += '%';
      // The byte is written as two uppercase hex digits; for example, a space (0x20) becomes
      // "%20".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Returns the value of the first field with exactly this name, or an empty string when there is
// none.
std::string field(const std::vector<Http2Header>& fields, std::string_view name) {
  for (const auto& header : fields) {
    if (header.name == name) return header.value;
  }
  return {};
}

}  // namespace

// For example, "svc" gives "/svc/Tun". A custom path is used unescaped: "/a/b/Up|Multi" gives
// "/a/b/Up", or "/a/b/Multi" in multi mode.
std::string grpc_path(std::string_view service_name, bool multi_mode) {
  if (!service_name.starts_with('/')) {
    return "/" + escape_segment(service_name) + (multi_mode ? "/TunMulti" : "/Tun");
  }
  const auto last = service_name.rfind('/');
  // When the only "/" is the leading one, last is 0 and the service is empty.
  const std::string_view service = service_name.substr(1, last == 0 ? 0 : last - 1);
  std::string_view methods = service_name.substr(last + 1);
  std::string_view method = methods;
  if (const auto bar = methods.find('|'); bar != std::string_view::npos) {
    method = multi_mode ? methods.substr(bar + 1) : methods.substr(0, bar);
  }
  return "/" + std::string(service) + "/" + std::string(method);
}

asio::awaitable<std::unique_ptr<GrpcStream>> GrpcStream::open(Http2Connection& connection,
                                                              const GrpcOptions& options) {
  std::vector<Http2Header> headers = {
      {":method", "POST"},
      {":scheme", options.scheme},
      {":authority", options.authority},
      {":path", options.path},
      {"content-type", "application/grpc"},
      {"te", "trailers"},
      {"user-agent", kBrowserUserAgent},
  };
  // The request is opened with a body so that it stays open for writes; "te: trailers" lets the
  // server report the call's status in trailers.
  auto request = co_await connection.open(std::move(headers), true);
  co_return std::make_unique<GrpcStream>(std::move(request));
}

GrpcStream::GrpcStream(std::unique_ptr<Http2Request> request) : request_(std::move(request)) {}

// A missing grpc-status or "0" passes. The status and the message are cut to 8 and 200 characters
// so that a server cannot inflate the error text.
void GrpcStream::check_status(const std::vector<Http2Header>& fields) const {
  const std::string status = field(fields, "grpc-status");
  if (!status.empty() && status != "0") {
    fail(TransportError::proxy_rejected, "gRPC call ended with status " + status.substr(0, 8) +
                                             ": " + field(fields, "grpc-message").substr(0, 200));
  }
}

asio::awaitable<std::size_t> GrpcStream::read_some(std::span<std::byte> buffer) {
  if (!head_checked_) {
    const auto head = co_await request_->response();
    if (head.status != 200) {
      fail(TransportError::upgrade_refused,
           "gRPC server answered HTTP " + std::to_string(head.status));
    }
    // A trailers-only answer carries grpc-status in the head itself, so the head is checked for it
    // too.
    check_status(head.headers);
    if (!field(head.headers, "content-type").starts_with("application/grpc")) {
      fail(TransportError::upgrade_refused, "server answered without gRPC");
    }
    head_checked_ = true;
  }
  std::array<std::byte, 16 * 1024> chunk;
  for (;;) {
    // Decoded data is served first, because one feed may produce more than the caller's buffer
    // holds.
    if (pending_offset_ < pending_.size()) {
      const std::size_t count = std::min(buffer.size(), pending_.size() - pending_offset_);
      std::memcpy(buffer.data(), pending_.data() + pending_offset_, count);
      pending_offset_ += count;
      if (pending_offset_ == pending_.size()) {
        pending_.clear();
        pending_offset_ = 0;
      }
      co_return count;
    }
    std::size_t count = 0;
    try {
      count = co_await request_->read_some(chunk);
    } catch (const boost::system::system_error& error) {
      // At the end of the body, a failing grpc-status or a partial message takes precedence.
      // Otherwise the original end-of-stream error is rethrown, as are all other errors.
      if (error.code() == asio::error::eof) {
        check_status(request_->trailers());
        if (!reader_.at_boundary()) {
          fail(TransportError::bad_response, "gRPC stream ended inside a message");
        }
      }
      throw;
    }
    // A chunk may complete no message, so the loop reads again until pending_ has data.
    reader_.feed(std::span(chunk).first(count), pending_);
  }
}

asio::awaitable<void> GrpcStream::write(std::span<const std::byte> data) {
  if (data.empty()) co_return;
  std::vector<std::byte> framed;
  // Reserves room for up to 16 bytes of overhead per message. Each message needs 5 bytes of
  // prefix, 1 tag byte and at most 3 varint bytes for 64 KiB, and there are at most size /
  // kMaxSent + 1 messages.
  framed.reserve(data.size() + 16 * (data.size() / kMaxSent + 1));
  append_grpc_messages(data, kMaxSent, framed);
  co_await request_->write(framed);
}

}  // namespace zelmor::engine
