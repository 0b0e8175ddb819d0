// IP packets from the adapter through parsing and the address translation of the system stack.
// The input is a sequence of packets, each preceded by a 2-byte length; the clock moves on by
// one second per packet, so mappings open, close, linger and expire.
#include <cstddef>
#include <cstdint>
#include <vector>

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
    (void)parse_packet(packet);
    const auto outcome =
        stack.handle(packet, now, (take & 1) ? ChecksumForm::complete : ChecksumForm::partial);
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
