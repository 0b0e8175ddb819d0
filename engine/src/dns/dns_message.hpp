#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelmor::engine::dns {

namespace type {
inline constexpr std::uint16_t a = 1;
inline constexpr std::uint16_t ns = 2;
inline constexpr std::uint16_t cname = 5;
inline constexpr std::uint16_t soa = 6;
inline constexpr std::uint16_t ptr = 12;
inline constexpr std::uint16_t mx = 15;
inline constexpr std::uint16_t aaaa = 28;
inline constexpr std::uint16_t opt = 41;
}  // namespace type

namespace rcode {
inline constexpr std::uint8_t no_error = 0;
inline constexpr std::uint8_t format_error = 1;
inline constexpr std::uint8_t server_failure = 2;
inline constexpr std::uint8_t name_error = 3;
inline constexpr std::uint8_t refused = 5;
}  // namespace rcode

struct Question {
  std::string name;  // dotted, without the root dot ("" is the root); case as received
  std::uint16_t type = type::a;
  std::uint16_t klass = 1;
  friend bool operator==(const Question&, const Question&) = default;
};

struct Record {
  std::string name;
  std::uint16_t type = type::a;
  std::uint16_t klass = 1;
  std::uint32_t ttl = 0;
  // RDATA with every domain name in it written out in full, so that the record can be placed
  // in any other message.
  std::vector<std::uint8_t> data;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;  // QR, opcode, AA, TC, RD, RA, Z, rcode as on the wire
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;

  bool is_response() const { return flags & 0x8000; }
  std::uint8_t opcode() const { return (flags >> 11) & 0xF; }
  std::uint8_t rcode() const { return flags & 0xF; }
  void set_rcode(std::uint8_t code) {
    flags = static_cast<std::uint16_t>((flags & ~0xF) | (code & 0xF));
  }
  friend bool operator==(const Message&, const Message&) = default;
};

// The largest message any transport carries: TCP frames each with a 16-bit length.
inline constexpr std::size_t kMaxMessageSize = 65535;

// Parses a whole message. None for anything malformed or over kMaxMessageSize: truncated
// fields, name compression pointers that do not point backwards, names over 255 bytes, labels
// holding dots or unprintable bytes, more records than the message can hold, or trailing bytes.
std::optional<Message> parse_message(std::span<const std::byte> wire);

// The ID of a message that has at least a header.
std::optional<std::uint16_t> message_id(std::span<const std::byte> wire);

// The message in wire form, without name compression. A message that would not fit `limit` (a
// UDP reply) or kMaxMessageSize is cut to its header and questions with the TC bit set, or to
// its header alone when the questions do not fit either.
std::vector<std::byte> serialize_message(const Message& message,
                                         std::optional<std::size_t> limit = std::nullopt);

// The IPv4 and IPv6 addresses of the A/AAAA answers, as text-free bytes (4 or 16 each).
std::vector<std::vector<std::uint8_t>> answer_addresses(const Message& message);

}  // namespace zelmor::engine::dns
