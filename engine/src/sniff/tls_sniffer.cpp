#include "sniff/tls_sniffer.hpp"

#include <string_view>
#include <vector>

namespace zelmor::engine::sniff {

namespace {

constexpr std::uint8_t kHandshakeRecord = 22;
constexpr std::uint8_t kClientHello = 1;
constexpr std::uint16_t kServerNameExtension = 0;
constexpr std::uint8_t kHostName = 0;
// TLS allows 2^14 bytes of plaintext per record; more is not a record we accept.
constexpr std::size_t kMaxRecord = 16384 + 256;
// A ClientHello larger than this (real ones stay under a few kB) is not looked into.
constexpr std::size_t kMaxClientHello = 65536;

// Reads big-endian fields; running past the end sets `short_` instead of reading.
class Cursor {
 public:
  explicit Cursor(std::span<const std::byte> data) : data_(data) {}
  bool short_read() const { return short_; }
  std::size_t remaining() const { return data_.size() - position_; }

  std::uint32_t number(std::size_t bytes) {
    if (remaining() < bytes) {
      short_ = true;
      position_ = data_.size();
      return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      value = value << 8 | std::to_integer<std::uint32_t>(data_[position_++]);
    }
    return value;
  }
  std::span<const std::byte> take(std::size_t size) {
    if (remaining() < size) {
      short_ = true;
      position_ = data_.size();
      return {};
    }
    auto out = data_.subspan(position_, size);
    position_ += size;
    return out;
  }

 private:
  std::span<const std::byte> data_;
  std::size_t position_ = 0;
  bool short_ = false;
};

}  // namespace

SniffResult client_hello_server_name(std::span<const std::byte> message) {
  Cursor in(message);
  const std::uint32_t type = in.number(1);
  const std::uint32_t length = in.number(3);
  if (in.short_read()) return SniffResult::need_more();
  if (type != kClientHello || length > kMaxClientHello || length < 38)
    return SniffResult::no_match();
  // From here on, running out of bytes means the message has not fully arrived yet, while a
  // field running past the message's own length means it is malformed.
  const bool complete = in.remaining() >= length;
  Cursor body(in.take(complete ? length : in.remaining()));
  auto verdict = [&] { return complete ? SniffResult::no_match() : SniffResult::need_more(); };

  body.take(2 + 32);          // legacy_version, random
  body.take(body.number(1));  // legacy_session_id
  body.take(body.number(2));  // cipher_suites
  body.take(body.number(1));  // legacy_compression_methods
  const std::uint32_t extensions_size = body.number(2);
  if (body.short_read()) return verdict();
  Cursor extensions(body.take(std::min<std::size_t>(extensions_size, body.remaining())));
  const bool all_extensions = !body.short_read() && extensions_size <= extensions.remaining();
  while (extensions.remaining() > 0) {
    const std::uint32_t extension = extensions.number(2);
    const std::uint32_t size = extensions.number(2);
    std::span<const std::byte> value = extensions.take(size);
    if (extensions.short_read()) return verdict();
    if (extension != kServerNameExtension) continue;
    Cursor names(value);
    Cursor list(names.take(names.number(2)));
    while (!list.short_read() && list.remaining() > 0) {
      const std::uint32_t name_type = list.number(1);
      std::span<const std::byte> name = list.take(list.number(2));
      if (list.short_read()) break;
      if (name_type == kHostName) {
        return checked_name(
            std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
      }
    }
    return SniffResult::no_match();
  }
  return all_extensions ? SniffResult::no_match() : verdict();
}

SniffResult sniff_tls(std::span<const std::byte> data) {
  // Gather the handshake bytes of consecutive handshake records, then read the ClientHello.
  std::vector<std::byte> handshake;
  Cursor in(data);
  while (in.remaining() > 0) {
    // A client may follow its hello with other records (change_cipher_spec, early data).
    if (in.number(1) != kHandshakeRecord) {
      if (handshake.empty()) return SniffResult::no_match();
      break;
    }
    const std::uint32_t major = in.number(1);
    if (in.short_read()) break;
    if (major != 3) return SniffResult::no_match();
    in.number(1);  // minor version: 1 in ClientHellos of every TLS version, tolerated as any
    const std::uint32_t length = in.number(2);
    if (in.short_read()) break;
    if (length == 0 || length > kMaxRecord) return SniffResult::no_match();
    std::span<const std::byte> fragment = in.take(std::min<std::size_t>(length, in.remaining()));
    handshake.insert(handshake.end(), fragment.begin(), fragment.end());
    if (handshake.size() > kMaxClientHello + 4) return SniffResult::no_match();
    if (fragment.size() < length) break;
  }
  if (handshake.empty()) return SniffResult::need_more();
  return client_hello_server_name(handshake);
}

}  // namespace zelmor::engine::sniff
