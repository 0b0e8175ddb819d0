#include "tun/nat_table.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zelmor::engine::tun {

std::size_t NatTable::FlowHash::operator()(const Flow& flow) const noexcept {
  // The two addresses as 64-bit words and both ports, each folded in with a multiply: every
  // packet of a flow is looked up, so the hash works a word at a time, not a byte.
  std::uint64_t hash = 0;
  auto mix = [&hash](std::uint64_t word) { hash = (hash ^ word) * 0x9e3779b97f4a7c15ull; };
  for (const IpBytes* address : {&flow.source.address, &flow.destination.address}) {
    std::uint64_t halves[2];
    static_assert(sizeof(IpBytes) == sizeof halves);
    std::memcpy(halves, address->data(), sizeof halves);
    mix(halves[0]);
    mix(halves[1]);
  }
  mix(std::uint64_t{flow.source.port} << 16 | flow.destination.port);
  return static_cast<std::size_t>(hash ^ hash >> 29);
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
  } else if (!free_.empty()) {
    port = free_.front();
    free_.pop_front();
  } else if (!time_wait_.empty()) {
    // Past its delay, or else the oldest: see the header for why the latter is still safe.
    port = time_wait_.front().port;
    time_wait_.pop_front();
  } else {
    return std::nullopt;
  }
  entries_.emplace(port, Entry(flow, now));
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
                    Clock::time_point now, Numbers numbers) {
  Entry* found = entry(port);
  if (!found) return;
  found->last_seen = now;
  const bool syn = (tcp_flags & tcp_flag::syn) != 0;
  const bool ack = (tcp_flags & tcp_flag::ack) != 0;
  if (from_application && syn && !ack && found->closed_at) {
    *found = Entry(found->flow, now);
    return;
  }
  if (tcp_flags & tcp_flag::rst) found->reset = true;
  if ((tcp_flags & tcp_flag::fin) && from_application && !found->fin_from_application) {
    found->fin_from_application = true;
    found->application_fin_end = numbers.sequence + numbers.payload_length + (syn ? 2u : 1u);
  } else if ((tcp_flags & tcp_flag::fin) && !from_application && !found->fin_from_listener) {
    found->fin_from_listener = true;
    // Passive only when this FIN acknowledges the application's: the listener had taken it.
    const bool answered =
        found->fin_from_application && ack &&
        static_cast<std::int32_t>(numbers.acknowledgement - found->application_fin_end) >= 0;
    found->listener_closed_first = !answered;
  }
  const bool finished = found->reset || (found->fin_from_application && found->fin_from_listener);
  if (finished && !found->closed_at) found->closed_at = now;
}

void NatTable::seen(std::uint16_t port, std::uint8_t tcp_flags, bool from_application,
                    Clock::time_point now) {
  seen(port, tcp_flags, from_application, now, Numbers{});
}

void NatTable::expire(Clock::time_point now) {
  std::vector<FreePort> waiting;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& found = it->second;
    const bool lingered = found.closed_at && now - *found.closed_at >= limits_.closing_linger;
    const bool idle = now - found.last_seen >= limits_.idle_timeout;
    if (lingered || idle) {
      by_flow_.erase(found.flow);
      if (lingered && (found.reset || !found.listener_closed_first)) {
        // The listener's side is gone (reset, or closed passively and acknowledged): the port
        // can carry a new connection at once.
        free_.push_back(it->first);
      } else {
        // TIME_WAIT after the listener's active close counts from the close; an idle entry's
        // listener socket may still be open, so its wait starts now.
        const Clock::time_point from = lingered ? *found.closed_at : now;
        waiting.push_back({it->first, from + limits_.reuse_delay});
      }
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  // The table's order is arbitrary; the queue must stay ordered by usable time.
  std::sort(waiting.begin(), waiting.end(),
            [](const FreePort& a, const FreePort& b) { return a.usable_from < b.usable_from; });
  for (FreePort& port : waiting) {
    if (!time_wait_.empty())
      port.usable_from = std::max(port.usable_from, time_wait_.back().usable_from);
    time_wait_.push_back(port);
  }
}

}  // namespace zelmor::engine::tun
