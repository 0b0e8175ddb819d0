/*
 * Keeps DNS answers in a list ordered by use, with a hash index from question key to list node.
 * find moves a hit to the front and ages its TTLs, while store inserts at the front and evicts
 * from the back. The running total bytes_ must equal the sum of the entry costs, so every removal
 * goes through erase.
 */
#include "dns/dns_cache.hpp"

#include <algorithm>
#include <iterator>

namespace zelmor::engine::dns {

DnsCache::DnsCache(std::size_t capacity, std::size_t byte_budget, Clock clock)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      byte_budget_(byte_budget),
      clock_(std::move(clock)) {}

std::size_t DnsCache::cost(const std::string& key, const Answer& answer) {
  // The entry, its list and index nodes and the key twice, then each record as it is held.
  std::size_t bytes = sizeof(Entry) + 64 + 2 * key.size();
  for (const Record& record : answer.records) {
    bytes += sizeof(Record) + record.name.capacity() + record.data.capacity();
  }
  return bytes;
}

void DnsCache::erase(std::list<Entry>::iterator entry) {
  bytes_ -= entry->bytes;
  index_.erase(entry->key);
  entries_.erase(entry);
}

std::string DnsCache::key_of(const Question& question) {
  // Names compare without regard to case.
  std::string key = std::to_string(question.type) + "/" + std::to_string(question.klass) + "/";
  // Only ASCII A-Z are folded, by adding 32. For example, type 1, class 1 and name Example.COM
  // give the key 1/1/example.com.
  for (char c : question.name) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return key;
}

std::optional<DnsCache::Answer> DnsCache::find(const Question& question) {
  const auto it = index_.find(key_of(question));
  if (it == index_.end()) return std::nullopt;
  const auto now = clock_();
  // Expired entries leave only when looked up here or when evicted; nothing sweeps them otherwise.
  if (now >= it->second->expires) {
    erase(it->second);
    return std::nullopt;
  }
  // splice relinks the node without copying it, so the iterator held in index_ stays valid.
  entries_.splice(entries_.begin(), entries_, it->second);
  Answer answer = it->second->answer;
  const auto age =
      std::chrono::duration_cast<std::chrono::seconds>(now - it->second->stored).count();
  for (Record& record : answer.records) {
    // Age is whole seconds, truncated, and a TTL that has run out reads 0. For example, TTL 300
    // stored 120.7 s ago reads 180.
    record.ttl = record.ttl > age ? record.ttl - static_cast<std::uint32_t>(age) : 0;
  }
  return answer;
}

void DnsCache::store(const Question& question, Answer answer, std::uint32_t ttl) {
  if (ttl == 0) return;
  std::string key = key_of(question);
  // The old entry for the key is dropped first, even when the new answer then proves too large to
  // keep.
  if (auto it = index_.find(key); it != index_.end()) erase(it->second);
  const std::size_t bytes = cost(key, answer);
  // One answer larger than the whole budget is passed on but not kept.
  if (bytes > byte_budget_) return;
  const auto now = clock_();
  entries_.push_front(Entry{key, std::move(answer), now, now + std::chrono::seconds(ttl), bytes});
  bytes_ += bytes;
  // After indexing, entries are evicted from the back until both limits hold. The new front entry
  // fits the budget on its own, so it is never among them.
  index_.emplace(std::move(key), entries_.begin());
  while (entries_.size() > capacity_ || bytes_ > byte_budget_) erase(std::prev(entries_.end()));
}

}  // namespace zelmor::engine::dns
