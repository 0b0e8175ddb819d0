#include "tls13/post_handshake.hpp"

namespace zelmor::engine::tls13 {

namespace {

constexpr std::uint8_t kNewSessionTicket = 4;
constexpr std::uint8_t kKeyUpdate = 24;
constexpr std::size_t kMessageHeader = 4;

}  // namespace

PostHandshakeReader::Outcome PostHandshakeReader::read(std::span<const std::uint8_t> content) {
  partial_.insert(partial_.end(), content.begin(), content.end());
  Outcome outcome = Outcome::none;
  std::size_t at = 0;
  while (partial_.size() - at >= kMessageHeader) {
    const std::size_t length =
        std::size_t(partial_[at + 1]) << 16 | std::size_t(partial_[at + 2]) << 8 | partial_[at + 3];
    // Refused as soon as it is announced, so no more than one message is ever gathered.
    if (length > kMaxMessage) return Outcome::too_large;
    if (partial_.size() - at < kMessageHeader + length) break;
    // A key update changes the keys after its record: nothing may follow it in the record.
    if (outcome != Outcome::none) return Outcome::unexpected_message;
    const std::uint8_t type = partial_[at];
    if (type == kKeyUpdate) {
      if (length != 1 || partial_[at + kMessageHeader] > 1) return Outcome::malformed;
      outcome =
          partial_[at + kMessageHeader] == 1 ? Outcome::key_update_requested : Outcome::key_update;
    } else if (type != kNewSessionTicket) {
      return Outcome::unexpected_message;
    }
    at += kMessageHeader + length;
  }
  if (outcome != Outcome::none && at != partial_.size()) return Outcome::unexpected_message;
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(at));
  // A quiet connection keeps no buffer of its own.
  if (partial_.empty()) Bytes().swap(partial_);
  return outcome;
}

}  // namespace zelmor::engine::tls13
