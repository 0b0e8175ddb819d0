#pragma once

#include "tun/nat_table.hpp"
#include "tun/offload_header.hpp"
#include "tun/packet.hpp"
#include "tun/packet_rewrite.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelmor::engine::tun {

// The packet side of the "system stack": TCP segments read from the adapter are rewritten so
// that every connection lands on a local listener of the kernel's own TCP stack, and the
// listener's replies (which the kernel routes back into the adapter) are rewritten back. The
// kernel does retransmission, windows and congestion control; this class only moves headers.
// UDP is handed to the caller for relaying; ICMP echo to the adapter is answered; the rest is
// dropped. Pure and single-threaded: the caller owns the clock and the adapter.
class SystemStack {
 public:
  using Clock = NatTable::Clock;

  // One address family's plan: the listener L:l sits on the adapter's own address, the fake
  // client F is the next address of the adapter's prefix and owns the NAT port space.
  struct FamilyPlan {
    IpBytes listener{};
    std::uint16_t listener_port = 0;
    IpBytes fake_client{};
    std::optional<IpBytes> broadcast;  // IPv4 only: the prefix's directed broadcast
  };

  enum class Verdict : std::uint8_t {
    write_back,  // the packet was rewritten in place: write it to the adapter
    reply,       // write `reply` to the adapter instead
    relay_udp,   // a UDP datagram for the caller's relay; `info` describes it
    drop,
  };

  struct Outcome {
    Verdict verdict = Verdict::drop;
    PacketInfo info;
    std::vector<std::uint8_t> reply;
    // A packet to write back whose transport checksum is still left to the kernel (it came
    // partial and was translated as such): it goes back with the offload header it came with.
    // Otherwise every checksum of the packet is complete.
    bool checksum_partial = false;
  };

  SystemStack(std::optional<FamilyPlan> v4, std::optional<FamilyPlan> v6,
              NatTable::Limits limits = {});

  // `offload` is the header the packet came with from an adapter with offloads (empty
  // without). A TCP segment with a partial checksum is translated as it is, however large, and
  // stays partial; any other packet with a partial checksum has it completed here first, so the
  // UDP relay, the echo reply and the refusals see finished packets. Segmented packets other
  // than TCP, and partial checksums that are not where the protocol keeps its checksum, are
  // dropped: no adapter this engine configures sends them.
  Outcome handle(std::span<std::uint8_t> packet, Clock::time_point now,
                 const OffloadHeader& offload = {});

  // The original flow behind a connection the listener accepted from `peer`:`port`; empty for
  // a peer that is not the fake client with a mapped port (a local program that connected to
  // the listener directly), and such connections are closed.
  std::optional<NatTable::Flow> accepted(IpFamily family, const IpBytes& peer,
                                         std::uint16_t port) const;

  void expire(Clock::time_point now);

  std::size_t connections() const;

 private:
  struct Family {
    FamilyPlan plan;
    NatTable table;
  };

  Family* family(IpFamily which);
  const Family* family(IpFamily which) const;
  Outcome handle_tcp(std::span<std::uint8_t> packet, PacketInfo& info, Family& family,
                     Clock::time_point now, ChecksumForm form);
  bool is_unicast(const PacketInfo& info, const Family& family) const;

  std::optional<Family> v4_;
  std::optional<Family> v6_;
};

}  // namespace zelmor::engine::tun
