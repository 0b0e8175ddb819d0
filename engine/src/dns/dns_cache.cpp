#include "dns/dns_cache.hpp"

#include <algorithm>

namespace zelmor::engine::dns {

DnsCache::DnsCache(std::size_t capacity, Clock clock)
    : capacity_(std::max<std::size_t>(capacity, 1)), clock_(std::move(clock)) {}

std::string DnsCache::key_of(const Question& question) {
  // Names compare without regard to case.
  std::string key = std::to_string(question.type) + "/" + std::to_string(question.klass) + "/";
  for (char c : question.name) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return key;
}

std::optional<DnsCache::Answer> DnsCache::find(const Question& question) {
  const auto it = index_.find(key_of(question));
  if (it == index_.end()) return std::nullopt;
  const auto now = clock_();
  if (now >= it->second->expires) {
    entries_.erase(it->second);
    index_.erase(it);
    return std::nullopt;
  }
  entries_.splice(entries_.begin(), entries_, it->second);
  Answer answer = it->second->answer;
  const auto age =
      std::chrono::duration_cast<std::chrono::seconds>(now - it->second->stored).count();
  for (Record& record : answer.records) {
    record.ttl = record.ttl > age ? record.ttl - static_cast<std::uint32_t>(age) : 0;
  }
  return answer;
}

void DnsCache::store(const Question& question, Answer answer, std::uint32_t ttl) {
  if (ttl == 0) return;
  std::string key = key_of(question);
  if (auto it = index_.find(key); it != index_.end()) {
    entries_.erase(it->second);
    index_.erase(it);
  }
  const auto now = clock_();
  entries_.push_front(Entry{key, std::move(answer), now, now + std::chrono::seconds(ttl)});
  index_.emplace(std::move(key), entries_.begin());
  while (entries_.size() > capacity_) {
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
}

}  // namespace zelmor::engine::dns
