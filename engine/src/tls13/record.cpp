/*
 * Wraps RecordCipher for whole records held in fresh vectors. seal sizes its vector with
 * sealed_size. open allocates the body less the tag, then trims it to the content length the
 * cipher reports.
 */
#include "tls13/record.hpp"

#include <stdexcept>

namespace zelmor::engine::tls13 {

Bytes RecordProtection::seal(ContentType type, std::span<const std::uint8_t> content) {
  if (content.size() > kMaxPlaintext) throw std::length_error("record too large");
  Bytes record(RecordCipher::sealed_size(content.size()));
  cipher_.seal(type, content, record);
  return record;
}

std::optional<std::pair<ContentType, Bytes>> RecordProtection::open(
    std::span<const std::uint8_t> header, std::span<const std::uint8_t> body) {
  // A body no longer than the tag cannot hold even the inner type byte, so it is refused before
  // allocating.
  if (body.size() < kRecordTag + 1) return std::nullopt;
  Bytes plain(body.size() - kRecordTag);
  const auto opened = cipher_.open(header, body, plain.data());
  if (!opened) return std::nullopt;
  plain.resize(opened->size);
  return std::make_pair(opened->type, std::move(plain));
}

}  // namespace zelmor::engine::tls13
