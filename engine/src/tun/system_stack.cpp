/*
 * Translates packets read from the tunnel adapter so that TCP connections end on a local listener,
 * using one NatTable per configured address family. handle parses the packet, drops anything that
 * is not unicast or has an unsupported offload, and dispatches by protocol. handle_tcp maps a
 * client flow to a port of the fake client and rewrites it toward the listener, then uses the same
 * table to map the listener's replies back. accepted lets the listener side look up the original
 * flow again by that port, and expire and connections act on both tables.
 */
#include "tun/system_stack.hpp"

#include "tun/checksum.hpp"
#include "tun/packet_builder.hpp"
#include "tun/packet_rewrite.hpp"

#include <algorithm>

namespace zelmor::engine::tun {
namespace {

// Compares only the family's address length, so the unused trailing bytes of an IPv4 IpBytes never
// affect the result.
bool same_address(IpFamily family, const IpBytes& a, const IpBytes& b) {
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(address_size(family)),
                    b.begin());
}

bool all_zero(IpFamily family, const IpBytes& address) {
  return std::all_of(address.begin(),
                     address.begin() + static_cast<std::ptrdiff_t>(address_size(family)),
                     [](std::uint8_t byte) { return byte == 0; });
}

NatTable::Numbers numbers_of(const PacketInfo& info) {
  return {info.sequence, info.acknowledgement, static_cast<std::uint32_t>(info.payload_length)};
}

}  // namespace

// A family without a plan gets no table, and family() then returns null for it, so handle drops
// its packets and accepted rejects its peers.
SystemStack::SystemStack(std::optional<FamilyPlan> v4, std::optional<FamilyPlan> v6,
                         NatTable::Limits limits) {
  if (v4) v4_.emplace(Family{*v4, NatTable(limits)});
  if (v6) v6_.emplace(Family{*v6, NatTable(limits)});
}

SystemStack::Family* SystemStack::family(IpFamily which) {
  auto& slot = which == IpFamily::v4 ? v4_ : v6_;
  return slot ? &*slot : nullptr;
}

const SystemStack::Family* SystemStack::family(IpFamily which) const {
  const auto& slot = which == IpFamily::v4 ? v4_ : v6_;
  return slot ? &*slot : nullptr;
}

// Only destinations that a single host answers are translated: the unspecified address, IPv6
// multicast (first byte 0xff) and the plan's IPv4 directed broadcast are refused here.
bool SystemStack::is_unicast(const PacketInfo& info, const Family& family) const {
  const IpBytes& to = info.destination;
  if (all_zero(info.family, to)) return false;
  if (info.family == IpFamily::v6) return to[0] != 0xff;
  if (to[0] >= 224) return false;  // multicast, reserved and the limited broadcast
  return !(family.plan.broadcast && same_address(IpFamily::v4, to, *family.plan.broadcast));
}

SystemStack::Outcome SystemStack::handle(std::span<std::uint8_t> packet, Clock::time_point now,
                                         const OffloadHeader& offload) {
  Outcome outcome;
  const ParseResult parsed = parse_packet(packet);
  const auto* info = std::get_if<PacketInfo>(&parsed);
  // A packet that does not parse returns the default Outcome, whose verdict is drop and whose info
  // stays default.
  if (!info) return outcome;
  outcome.info = *info;
  Family* plan = family(info->family);
  if (!plan || !is_unicast(*info, *plan)) return outcome;

  ChecksumForm form = ChecksumForm::complete;
  const bool tcp = info->protocol == ip_protocol::tcp;
  // Segmented packets pass only as TCP with a partial checksum, since only that case is translated
  // without being cut into segments first.
  if (offload.segmented() && !(tcp && offload.needs_checksum())) return outcome;
  if (offload.needs_checksum()) {
    // The partial sum must sit in the protocol's own checksum field: the translation updates
    // that field and nothing else.
    const bool in_place = offload.checksum_start == info->transport_offset &&
                          offload.checksum_offset == checksum_field_offset(info->protocol);
    if (!in_place) return outcome;
    // TCP keeps its partial sum and is rewritten as such; other protocols get their checksum
    // completed first, and if complete_checksum fails the packet is dropped.
    if (tcp) {
      form = ChecksumForm::partial;
    } else if (!complete_checksum(packet.first(info->length), offload.checksum_start,
                                  offload.checksum_offset)) {
      return outcome;
    }
  }

  switch (info->protocol) {
    case ip_protocol::tcp:
      // The span is cut to the parsed packet length, so bytes past it are never touched by the
      // rewrite.
      return handle_tcp(packet.first(info->length), outcome.info, *plan, now, form);
    case ip_protocol::udp:
      // Nothing is relayed to or from the fake client: it exists only for the NAT.
      if (same_address(info->family, info->destination, plan->plan.fake_client)) return outcome;
      outcome.verdict = Verdict::relay_udp;
      return outcome;
    case ip_protocol::icmp:
    case ip_protocol::icmpv6:
      // An echo request to the listener address is turned into its reply in place and written
      // back; any other ICMP packet is dropped.
      if (same_address(info->family, info->destination, plan->plan.listener) &&
          make_echo_reply(packet, *info)) {
        outcome.verdict = Verdict::write_back;
      }
      return outcome;
    default:
      return outcome;
  }
}

SystemStack::Outcome SystemStack::handle_tcp(std::span<std::uint8_t> packet, PacketInfo& info,
                                             Family& family, Clock::time_point now,
                                             ChecksumForm form) {
  Outcome outcome;
  const FamilyPlan& plan = family.plan;
  const bool to_fake_client = same_address(info.family, info.destination, plan.fake_client);

  if (to_fake_client) {
    // Only the listener talks to the fake client: these are return segments.
    const bool from_listener = same_address(info.family, info.source, plan.listener) &&
                               info.source_port == plan.listener_port;
    const NatTable::Flow* flow = family.table.flow_of(info.destination_port);
    if (!from_listener || !flow) return outcome;
    // The flow is copied before seen() runs, so the rewrite does not depend on the table entry
    // staying in place afterwards.
    const NatTable::Flow original = *flow;
    family.table.seen(info.destination_port, info.tcp_flags, false, now, numbers_of(info));
    // Source and destination are swapped: the reply leaves as if sent by the original destination
    // to the original source.
    rewrite_endpoints(packet, info, original.destination, original.source, form);
    outcome.verdict = Verdict::write_back;
    outcome.info = info;
    outcome.checksum_partial = form == ChecksumForm::partial;
    return outcome;
  }
  // A packet from the fake client that is not addressed to it belongs to no translation and is
  // dropped.
  if (same_address(info.family, info.source, plan.fake_client)) return outcome;

  const NatTable::Flow flow{{info.source, info.source_port},
                            {info.destination, info.destination_port}};
  std::optional<std::uint16_t> port = family.table.find(flow);
  // Only a SYN without ACK may create a mapping; any other segment of an unknown flow is refused
  // below.
  const bool opening = info.has(tcp_flag::syn) && !info.has(tcp_flag::ack);
  if (!port && opening) port = family.table.insert(flow, now);
  if (!port) {
    // Unknown segments (an expired mapping, a stray) and SYNs when every port is taken are
    // refused, so the application sees a reset at once instead of hanging.
    outcome.reply = build_tcp_reset(info);
    // When build_tcp_reset yields no bytes, the segment is dropped silently instead of being
    // answered.
    outcome.verdict = outcome.reply.empty() ? Verdict::drop : Verdict::reply;
    outcome.info = info;
    return outcome;
  }
  family.table.seen(*port, info.tcp_flags, true, now, numbers_of(info));
  // Example: a SYN from A:40000 to B:443 that is given port 1025 leaves as F:1025 to L:l; the
  // listener's reply from L:l to F:1025 is later rewritten back to B:443 to A:40000.
  rewrite_endpoints(packet, info, {plan.fake_client, *port}, {plan.listener, plan.listener_port},
                    form);
  outcome.verdict = Verdict::write_back;
  outcome.info = info;
  outcome.checksum_partial = form == ChecksumForm::partial;
  return outcome;
}

std::optional<NatTable::Flow> SystemStack::accepted(IpFamily which, const IpBytes& peer,
                                                    std::uint16_t port) const {
  const Family* plan = family(which);
  // The port only has a meaning for the fake client, so any other peer is rejected before the
  // table lookup.
  if (!plan || !same_address(which, peer, plan->plan.fake_client)) return std::nullopt;
  const NatTable::Flow* flow = plan->table.flow_of(port);
  if (!flow) return std::nullopt;
  return *flow;
}

void SystemStack::expire(Clock::time_point now) {
  if (v4_) v4_->table.expire(now);
  if (v6_) v6_->table.expire(now);
}

std::size_t SystemStack::connections() const {
  return (v4_ ? v4_->table.size() : 0) + (v6_ ? v6_->table.size() : 0);
}

}  // namespace zelmor::engine::tun
