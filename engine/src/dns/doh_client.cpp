#include "dns/doh_client.hpp"

#include "transport/deadline.hpp"
#include "transport/tls_context.hpp"
#include "transport/tls_stream.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace zelmor::engine::dns {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxHeaderBytes = 16384;
constexpr std::size_t kMaxBodyBytes = 65535;  // the largest DNS message

class DohError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string host_header(const config::DnsServer& server) {
  const Destination& at = server.endpoint;
  std::string host = at.is_domain()         ? at.domain()
                     : at.address().is_v6() ? "[" + at.address().to_string() + "]"
                                            : at.address().to_string();
  if (at.port != 443) host += ":" + std::to_string(at.port);
  return host;
}

// Reads from a stream through a buffer, for the response's header lines and body.
class ResponseReader {
 public:
  explicit ResponseReader(ByteStream& stream) : stream_(stream) {}

  asio::awaitable<std::string> line() {
    while (true) {
      if (auto end = buffer_.find("\r\n"); end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        co_return out;
      }
      if (buffer_.size() > kMaxHeaderBytes) throw DohError("DNS-over-HTTPS header too large");
      co_await fill();
    }
  }
  asio::awaitable<std::string> bytes(std::size_t size) {
    while (buffer_.size() < size) co_await fill();
    std::string out = buffer_.substr(0, size);
    buffer_.erase(0, size);
    co_return out;
  }
  bool drained() const { return buffer_.empty(); }

 private:
  asio::awaitable<void> fill() {
    std::array<std::byte, 4096> chunk;
    const std::size_t n = co_await stream_.read_some(chunk);
    buffer_.append(reinterpret_cast<const char*>(chunk.data()), n);
  }

  ByteStream& stream_;
  std::string buffer_;
};

std::optional<std::size_t> parse_size(std::string_view text, int base) {
  text = trim(text);
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

DohClient::DohClient(Connector connect, std::chrono::steady_clock::duration timeout)
    : connect_(std::move(connect)), timeout_(timeout) {}

asio::awaitable<std::vector<std::byte>> DohClient::exchange_on(ByteStream& stream,
                                                               const config::DnsServer& server,
                                                               const std::vector<std::byte>& query,
                                                               bool& keep_alive) {
  std::string request = "POST " + server.path + " HTTP/1.1\r\nHost: " + host_header(server) +
                        "\r\nContent-Type: application/dns-message\r\n"
                        "Accept: application/dns-message\r\nContent-Length: " +
                        std::to_string(query.size()) + "\r\n\r\n";
  request.append(reinterpret_cast<const char*>(query.data()), query.size());
  co_await stream.write(std::as_bytes(std::span(request)));

  ResponseReader in(stream);
  const std::string status = co_await in.line();
  if (status.rfind("HTTP/1.", 0) != 0 || status.size() < 12 || status.substr(9, 3) != "200") {
    throw DohError("DNS-over-HTTPS server refused the query");
  }
  keep_alive = status.rfind("HTTP/1.1", 0) == 0;
  std::optional<std::size_t> length;
  bool chunked = false;
  bool dns_message = false;
  while (true) {
    const std::string line = co_await in.line();
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos) throw DohError("DNS-over-HTTPS response header malformed");
    const std::string name = lower(trim(std::string_view(line).substr(0, colon)));
    const std::string value = lower(trim(std::string_view(line).substr(colon + 1)));
    if (name == "content-length") {
      length = parse_size(value, 10);
      if (!length) throw DohError("DNS-over-HTTPS response length malformed");
    } else if (name == "transfer-encoding") {
      chunked = value == "chunked";
      if (!chunked) throw DohError("DNS-over-HTTPS response encoding unsupported");
    } else if (name == "connection") {
      keep_alive = keep_alive && value != "close";
    } else if (name == "content-type") {
      dns_message = value.rfind("application/dns-message", 0) == 0;
    }
  }
  if (!dns_message) throw DohError("DNS-over-HTTPS response is not a DNS message");

  std::string body;
  if (chunked) {
    while (true) {
      const std::string size_line = co_await in.line();
      const auto size = parse_size(std::string_view(size_line).substr(0, size_line.find(';')), 16);
      // Subtracting keeps the check exact for any size the server writes; adding would wrap.
      if (!size || *size > kMaxBodyBytes - body.size())
        throw DohError("DNS-over-HTTPS chunk malformed");
      if (*size == 0) {
        while (!(co_await in.line()).empty()) {
        }
        break;
      }
      body += co_await in.bytes(*size);
      if (!(co_await in.line()).empty()) throw DohError("DNS-over-HTTPS chunk malformed");
    }
  } else {
    if (!length || *length > kMaxBodyBytes)
      throw DohError("DNS-over-HTTPS response length missing");
    body = co_await in.bytes(*length);
  }
  // Bytes beyond the response would be taken for the next one: such a stream is not reused.
  keep_alive = keep_alive && in.drained();
  std::vector<std::byte> out(body.size());
  std::memcpy(out.data(), body.data(), body.size());
  co_return out;
}

// What an exchange's caller and its worker share: the connection in use, which the caller
// closes when the deadline passes, and whether the caller has left.
struct DohClient::Pending {
  ByteStream* current = nullptr;
  bool abandoned = false;
};

// `self` keeps the client alive for a worker that outlives its caller.
asio::awaitable<std::vector<std::byte>> DohClient::work(
    [[maybe_unused]] std::shared_ptr<DohClient> self, std::shared_ptr<Pending> pending,
    const config::DnsServer server, const std::vector<std::byte> query) {
  ++workers_;
  struct Count {
    std::size_t& workers;
    ~Count() { --workers; }
  } count{workers_};
  // A kept connection may have been closed by the server meanwhile; a failure on it is
  // retried once on a new connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<ByteStream> stream;
    bool reused = false;
    if (auto it = idle_.find(server.text); it != idle_.end()) {
      stream = std::move(it->second);
      idle_.erase(it);
      reused = true;
    }
    try {
      if (!stream) stream = co_await connect_(server);
      // A connection that arrives after the deadline is no use to anyone.
      if (pending->abandoned) throw DohError("DNS-over-HTTPS query timed out");
      pending->current = stream.get();
      bool keep_alive = false;
      auto reply = co_await exchange_on(*stream, server, query, keep_alive);
      pending->current = nullptr;
      if (keep_alive && !pending->abandoned) {
        idle_.insert_or_assign(server.text, std::move(stream));
      }
      co_return reply;
    } catch (const std::exception&) {
      pending->current = nullptr;
      if (!reused || pending->abandoned) throw;
    }
  }
  throw DohError("DNS-over-HTTPS query failed");
}

asio::awaitable<std::vector<std::byte>> DohClient::exchange(const config::DnsServer& server,
                                                            std::vector<std::byte> query) {
  // Workers outlive their callers only while a connect ignores its cancellation; their number
  // is bounded so that a silent path cannot pile them up.
  if (workers_ >= kMaxWorkers) throw DohError("DNS-over-HTTPS has too many queries in flight");
  // One deadline over the whole exchange, the connect included. The caller leaves on time even
  // while something inside is slow to notice the cancellation; the connection is closed.
  auto pending = std::make_shared<Pending>();
  auto reply =
      co_await finish_within(timeout_, work(shared_from_this(), pending, server, std::move(query)));
  if (!reply) {
    pending->abandoned = true;
    if (pending->current) pending->current->close();
    throw DohError("DNS-over-HTTPS query timed out");
  }
  co_return std::move(*reply);
}

DohClient::Connector https_connector(
    std::function<asio::awaitable<std::unique_ptr<ByteStream>>(const Destination&)> open,
    std::shared_ptr<const TlsContext> tls) {
  return [open = std::move(open), tls = std::move(tls)](
             const config::DnsServer& server) -> asio::awaitable<std::unique_ptr<ByteStream>> {
    Destination to = server.endpoint;
    to.network = Network::tcp;
    auto lower = co_await open(to);
    TlsOptions options;
    options.server_name = to.is_domain() ? to.domain() : to.address().to_string();
    options.alpn = {"http/1.1"};
    co_return co_await TlsStream::connect(std::move(lower), *tls, options);
  };
}

}  // namespace zelmor::engine::dns
