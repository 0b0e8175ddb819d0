#pragma once

#include "dns/dns_message.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelmor::engine::dns {

// Answers by question, kept for their TTL, with the least recently used dropped beyond
// `capacity` entries or `byte_budget` bytes. The bytes are counted as kept: every record holds
// its owner name and RDATA with names written out in full, which for a compressed answer is
// many times its wire size. Read-through only from the engine's own loop thread, so no locking.
class DnsCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Answer {
    std::uint8_t rcode = rcode::no_error;
    std::vector<Record> records;  // TTLs count down from the time of storing
  };

  DnsCache(std::size_t capacity, std::size_t byte_budget,
           Clock clock = &std::chrono::steady_clock::now);

  // The key of a question: type, class and the name without regard to case.
  static std::string key_of(const Question& question);

  std::optional<Answer> find(const Question& question);
  // Keeps the answer for `ttl` seconds; a TTL of 0 keeps nothing.
  void store(const Question& question, Answer answer, std::uint32_t ttl);

 private:
  struct Entry {
    std::string key;
    Answer answer;
    std::chrono::steady_clock::time_point stored;
    std::chrono::steady_clock::time_point expires;
    std::size_t bytes = 0;
  };
  static std::size_t cost(const std::string& key, const Answer& answer);
  void erase(std::list<Entry>::iterator entry);

  std::size_t capacity_;
  std::size_t byte_budget_;
  std::size_t bytes_ = 0;
  Clock clock_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace zelmor::engine::dns
