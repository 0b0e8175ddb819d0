// IP packets from the adapter through parsing and the address translation of the system stack.
// The input is a sequence of packets, each preceded by a 2-byte length; the clock moves on by
// one second per packet, so mappings open, close, linger and expire.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tun/offload_header.hpp"
#include "tun/packet.hpp"
#include "tun/system_stack.hpp"

using namespace zelmor::engine::tun;

namespace {

SystemStack::FamilyPlan plan(IpFamily family) {
  SystemStack::FamilyPlan out;
  if (family == IpFamily::v4) {
    out.listener = {10, 7, 0, 1};
    out.fake_client = {10, 7, 0, 2};
    out.broadcast = IpBytes{10, 7, 0, 255};
  } else {
    out.listener = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    out.fake_client = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  }
  out.listener_port = 4443;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NatTable::Limits limits;
  limits.first_port = 40000;
  limits.last_port = 40015;  // a small port space, so exhaustion and reuse are reached
  SystemStack stack(plan(IpFamily::v4), plan(IpFamily::v6), limits);
  auto now = SystemStack::Clock::time_point{};
  std::size_t at = 0;
  while (size - at >= 2) {
    const std::size_t length = std::size_t{data[at]} << 8 | data[at + 1];
    at += 2;
    const std::size_t take = length < size - at ? length : size - at;
    std::vector<std::uint8_t> packet(data + at, data + at + take);
    at += take;
    // Every other packet comes as an adapter with offload hands it over: its checksum left
    // partial where the parsed header keeps it, or (a third of those) at a place and with a
    // segmentation the input picks.
    OffloadHeader offload;
    const auto parsed = parse_packet(packet);
    if (const auto* info = std::get_if<PacketInfo>(&parsed); info && !(take & 1)) {
      offload.flags = OffloadHeader::kNeedsChecksum;
      offload.checksum_start = static_cast<std::uint16_t>(info->transport_offset);
      offload.checksum_offset = static_cast<std::uint16_t>(checksum_field_offset(info->protocol));
      if (take % 3 == 0 && take >= 4) {
        offload.gso_type = packet[take - 1];
        offload.gso_size = static_cast<std::uint16_t>(packet[take - 2] + 1);
        offload.checksum_start = static_cast<std::uint16_t>(packet[take - 3] * 4);
        offload.checksum_offset = packet[take - 4];
      }
    }
    const auto outcome = stack.handle(packet, now, offload);
    if (outcome.verdict == SystemStack::Verdict::write_back) {
      // What the stack wrote back must still be a packet the stack can read.
      (void)parse_packet(packet);
    }
    for (std::uint16_t port : {std::uint16_t{40000}, std::uint16_t{40007}}) {
      (void)stack.accepted(IpFamily::v4, plan(IpFamily::v4).fake_client, port);
    }
    now += std::chrono::seconds(1);
    stack.expire(now);
  }
  return 0;
}
