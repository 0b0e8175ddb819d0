#pragma once

#include "tun/packet_rewrite.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

namespace zelmor::engine::tun {

// One family's TCP translation table for the system stack: each connection from an
// application (A:a -> D:d) is given a port p of the fake client, and its segments travel to
// the listener as F:p -> L:l. The port is the key back to the original pair.
//
// Ports come from a free list, so a live entry is never overwritten however many connections
// come and go; a freed port waits out the listener's TIME_WAIT before it is handed out again.
// Time is passed in, which keeps the table deterministic under test.
class NatTable {
 public:
  using Clock = std::chrono::steady_clock;

  struct Flow {
    Endpoint source;       // the application, A:a
    Endpoint destination;  // where it wanted to go, D:d

    friend bool operator==(const Flow&, const Flow&) = default;
  };

  struct Limits {
    std::uint16_t first_port = 1024;
    std::uint16_t last_port = 65535;
    // No segment either way for this long: the mapping goes (the application sees a RST on
    // its next segment rather than a silent hang).
    std::chrono::seconds idle_timeout{7440};
    // After a RST, or a FIN from both ends, late segments (the last ACK, retransmissions)
    // still need the mapping for a little while.
    std::chrono::seconds closing_linger{5};
    // The kernel keeps the listener's side in TIME_WAIT for 60 s on Linux and up to 240 s on
    // Windows; a new SYN from the same F:p in that window could be dropped.
    std::chrono::seconds reuse_delay{240};
  };

  explicit NatTable(Limits limits);
  NatTable() : NatTable(Limits{}) {}

  // The port of an existing mapping for this flow.
  std::optional<std::uint16_t> find(const Flow& flow) const;
  // Maps a new flow; empty when every port is in use or still waiting out its reuse delay.
  std::optional<std::uint16_t> insert(const Flow& flow, Clock::time_point now);
  // The flow behind a port, for return segments and for the listener's accept.
  const Flow* flow_of(std::uint16_t port) const;

  // Records a segment of the flow at `port`: `from_application` tells the direction. RST ends
  // the entry soon; FIN counts per direction.
  void seen(std::uint16_t port, std::uint8_t tcp_flags, bool from_application,
            Clock::time_point now);

  // Frees entries that have lingered after closing or have been idle too long.
  void expire(Clock::time_point now);

  std::size_t size() const { return by_flow_.size(); }

 private:
  struct FlowHash {
    std::size_t operator()(const Flow& flow) const noexcept;
  };
  struct Entry {
    Flow flow;
    Clock::time_point last_seen;
    bool fin_from_application = false;
    bool fin_from_listener = false;
    std::optional<Clock::time_point> closed_at;
  };
  struct FreePort {
    std::uint16_t port;
    Clock::time_point usable_from;
  };

  Entry* entry(std::uint16_t port);
  const Entry* entry(std::uint16_t port) const;

  Limits limits_;
  // Both maps grow with the live connections only, which keeps an idle engine small.
  std::unordered_map<std::uint16_t, Entry> entries_;
  std::unordered_map<Flow, std::uint16_t, FlowHash> by_flow_;
  // Ports never handed out are taken first, in order; after that the free list holds the
  // released ones. Each joins at the back with a later usable time than any before it, so the
  // front is always the first to become usable.
  std::uint32_t next_unused_;
  std::deque<FreePort> free_;
};

}  // namespace zelmor::engine::tun
