#include "tun/nat_table.hpp"

namespace zelmor::engine::tun {

std::size_t NatTable::FlowHash::operator()(const Flow& flow) const noexcept {
  // FNV-1a over the two endpoints; the table holds at most 64 K entries.
  std::size_t hash = 1469598103934665603ull;
  auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (const Endpoint* endpoint : {&flow.source, &flow.destination}) {
    for (std::uint8_t byte : endpoint->address) mix(byte);
    mix(static_cast<std::uint8_t>(endpoint->port >> 8));
    mix(static_cast<std::uint8_t>(endpoint->port));
  }
  return hash;
}

NatTable::NatTable(Limits limits) : limits_(limits), next_unused_(limits.first_port) {
  if (limits_.last_port < limits_.first_port) limits_.last_port = limits_.first_port;
}

std::optional<std::uint16_t> NatTable::find(const Flow& flow) const {
  const auto it = by_flow_.find(flow);
  if (it == by_flow_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint16_t> NatTable::insert(const Flow& flow, Clock::time_point now) {
  if (const auto existing = find(flow)) return existing;
  std::uint16_t port = 0;
  if (next_unused_ <= limits_.last_port) {
    port = static_cast<std::uint16_t>(next_unused_++);
  } else if (!free_.empty() && free_.front().usable_from <= now) {
    port = free_.front().port;
    free_.pop_front();
  } else {
    return std::nullopt;
  }
  entries_.emplace(port, Entry{.flow = flow, .last_seen = now, .closed_at = std::nullopt});
  by_flow_.emplace(flow, port);
  return port;
}

NatTable::Entry* NatTable::entry(std::uint16_t port) {
  const auto it = entries_.find(port);
  return it == entries_.end() ? nullptr : &it->second;
}

const NatTable::Entry* NatTable::entry(std::uint16_t port) const {
  const auto it = entries_.find(port);
  return it == entries_.end() ? nullptr : &it->second;
}

const NatTable::Flow* NatTable::flow_of(std::uint16_t port) const {
  const Entry* found = entry(port);
  return found ? &found->flow : nullptr;
}

void NatTable::seen(std::uint16_t port, std::uint8_t tcp_flags, bool from_application,
                    Clock::time_point now) {
  Entry* found = entry(port);
  if (!found) return;
  found->last_seen = now;
  if (tcp_flags & tcp_flag::fin) {
    (from_application ? found->fin_from_application : found->fin_from_listener) = true;
  }
  const bool finished =
      (tcp_flags & tcp_flag::rst) || (found->fin_from_application && found->fin_from_listener);
  if (finished && !found->closed_at) found->closed_at = now;
}

void NatTable::expire(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& found = it->second;
    const bool lingered = found.closed_at && now - *found.closed_at >= limits_.closing_linger;
    const bool idle = now - found.last_seen >= limits_.idle_timeout;
    if (lingered || idle) {
      by_flow_.erase(found.flow);
      free_.push_back({it->first, now + limits_.reuse_delay});
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace zelmor::engine::tun
