#pragma once

#include <cstdint>
#include <string>

namespace zelmor::engine::sniff {

enum class SniffStatus : std::uint8_t {
  found,      // `domain` holds the name the client asked for
  need_more,  // the bytes so far are a prefix of this protocol; more may tell
  no_match,   // not this protocol, or it carries no usable name
};

struct SniffResult {
  SniffStatus status = SniffStatus::no_match;
  std::string domain;  // lower case, without port or trailing dot; set only when found

  static SniffResult found(std::string name) { return {SniffStatus::found, std::move(name)}; }
  static SniffResult need_more() { return {SniffStatus::need_more, {}}; }
  static SniffResult no_match() { return {SniffStatus::no_match, {}}; }
};

// A name worth routing on: 1 to 253 characters of letters, digits, '-', '_' and '.', not an
// address literal. Returns it lower-cased without a trailing dot, or no_match.
SniffResult checked_name(std::string_view name);

}  // namespace zelmor::engine::sniff
