#pragma once

#include "tun/packet_rewrite.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

namespace zelmor::engine::tun {

// How long the kernel keeps the listener's side of a connection in TIME_WAIT after the listener
// closed first: a fixed 60 s on Linux; up to 240 s on Windows (TcpTimedWaitDelay, whose default
// has changed between versions, so the largest default is assumed).
#ifdef _WIN32
inline constexpr std::chrono::seconds kListenerTimeWait{240};
#else
inline constexpr std::chrono::seconds kListenerTimeWait{60};
#endif

// One family's TCP translation table for the system stack: each connection from an
// application (A:a -> D:d) is given a port p of the fake client, and its segments travel to
// the listener as F:p -> L:l. The port is the key back to the original pair.
//
// Ports come from a free list, so a live entry is never overwritten however many connections
// come and go. A freed port is held back only as long as the listener's kernel still knows the
// old connection F:p <-> L:l: after a reset, or when the application closed first (the
// listener then closes passively and keeps no TIME_WAIT), it is free again once the entry's
// linger has passed; when the listener closed first it waits out the listener's TIME_WAIT.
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
    // A port whose listener side may still be in TIME_WAIT (the listener closed first, or the
    // entry went idle with the listener's socket possibly still open) waits this long from
    // the close before it is handed out again, unless no other port is left (see insert).
    std::chrono::seconds reuse_delay{kListenerTimeWait};
  };

  // Sequence numbers of a segment, which tell who closed first.
  struct Numbers {
    std::uint32_t sequence = 0;
    std::uint32_t acknowledgement = 0;
    std::uint32_t payload_length = 0;
  };

  explicit NatTable(Limits limits);
  NatTable() : NatTable(Limits{}) {}

  // The port of an existing mapping for this flow.
  std::optional<std::uint16_t> find(const Flow& flow) const;
  // Maps a new flow; empty when every port is in use. Ports never used and ports whose old
  // connection the listener has forgotten come first; then ports past their reuse delay; when
  // only ports still in the listener's TIME_WAIT are left, the one closest to its end is taken
  // anyway: the kernel accepts a new SYN into a TIME_WAIT connection when its sequence number
  // or timestamp is newer, and otherwise answers with an ACK that the application's stack
  // resets, which ends the TIME_WAIT and its SYN retransmission then opens the connection.
  // No segment of the old connection can reach the new one: its mapping is gone.
  std::optional<std::uint16_t> insert(const Flow& flow, Clock::time_point now);
  // The flow behind a port, for return segments and for the listener's accept.
  const Flow* flow_of(std::uint16_t port) const;

  // Records a segment of the flow at `port`: `from_application` tells the direction. RST ends
  // the entry soon; FIN counts per direction, and `numbers` tell whether the listener's FIN
  // answered the application's (without them the listener is taken to have closed first,
  // which only makes the port wait longer). A new SYN from the application on an entry that
  // was closing opens it again: its stack is retrying the connection.
  void seen(std::uint16_t port, std::uint8_t tcp_flags, bool from_application,
            Clock::time_point now, Numbers numbers);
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
    Entry(const Flow& opened, Clock::time_point now) : flow(opened), last_seen(now) {}
    Flow flow;
    Clock::time_point last_seen;
    bool fin_from_application = false;
    bool fin_from_listener = false;
    // The listener sent its FIN before it had taken the application's: it keeps TIME_WAIT.
    bool listener_closed_first = false;
    bool reset = false;
    std::uint32_t application_fin_end = 0;  // the sequence number after the application's FIN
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
  // Ports never handed out are taken first, in order. Released ports whose old connection the
  // listener has forgotten wait in `free_` (usable at once, oldest first); the others wait in
  // `time_wait_`, whose usable times never decrease from front to back, so the front is
  // always the first to become usable.
  std::uint32_t next_unused_;
  std::deque<std::uint16_t> free_;
  std::deque<FreePort> time_wait_;
};

}  // namespace zelmor::engine::tun
