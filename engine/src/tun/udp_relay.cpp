#include "tun/udp_relay.hpp"
#include "zelmor/engine/log.hpp"

#include "net/exact_allocator.hpp"
#include "tun/packet_builder.hpp"
#include "tun/packet_rewrite.hpp"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <vector>

namespace zelmor::engine::tun {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct UdpRelay::Flow {
  explicit Flow(asio::any_io_executor executor) : idle_timer(executor) {}

  Key key;
  IpFamily family = IpFamily::v4;
  Endpoint application;  // the local program, where answers go
  Destination destination;
  std::vector<std::uint8_t> first_packet;  // quoted in ICMP if the flow is refused
  // Taken whole by the sender; a vector, since an empty deque already holds a block.
  std::vector<std::vector<std::uint8_t>> queued;
  std::size_t queued_bytes = 0;
  std::unique_ptr<DatagramPath> path;
  asio::steady_timer idle_timer;
  Clock::time_point last_seen = Clock::now();
  std::chrono::seconds idle{60};
  bool sending = false;  // a sender runs; it ends when the queue is empty
  bool ended = false;
};

namespace {

IpBytes bytes_of(const asio::ip::address& address) {
  IpBytes out{};
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.begin());
  } else {
    out = address.to_v6().to_bytes();
  }
  return out;
}

asio::ip::address address_of(IpFamily family, const IpBytes& bytes) {
  if (family == IpFamily::v4) {
    return asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  }
  return asio::ip::address_v6(bytes);
}

}  // namespace

UdpRelay::UdpRelay(asio::any_io_executor executor, Open open, Send send, Limits limits)
    : executor_(std::move(executor)),
      open_(std::move(open)),
      send_(std::move(send)),
      limits_(limits) {}

UdpRelay::~UdpRelay() {
  close();
}

void UdpRelay::handle(std::span<const std::uint8_t> packet, const PacketInfo& info) {
  const Key key{info.family, info.source, info.source_port, info.destination,
                info.destination_port};
  const auto payload = packet.subspan(info.payload_offset, info.payload_length);
  std::shared_ptr<Flow> flow;
  bool opening = false;
  if (const auto found = flows_.find(key); found != flows_.end()) {
    flow = found->second;
  } else {
    if (flows_.size() >= limits_.flows) {
      const auto refusal = build_port_unreachable(packet.first(info.length), info);
      if (!refusal.empty()) send_(refusal);
      return;
    }
    flow = std::make_shared<Flow>(executor_);
    flow->key = key;
    flow->family = info.family;
    flow->application = {info.source, info.source_port};
    flow->destination =
        Destination{address_of(info.family, info.destination), info.destination_port, Network::udp};
    flow->first_packet.assign(packet.begin(),
                              packet.begin() + static_cast<std::ptrdiff_t>(info.length));
    flow->idle = info.destination_port == 53 ? limits_.dns_idle : limits_.idle;
    flows_.emplace(key, flow);
    opening = true;
  }
  flow->last_seen = Clock::now();
  // Sizes are at most 64 KiB each and the sums stay far below any wrap.
  if (flow->queued.size() < limits_.queued_per_flow &&
      flow->queued_bytes + payload.size() <= limits_.queued_bytes_per_flow &&
      queued_bytes_ + payload.size() <= limits_.queued_bytes) {
    flow->queued.emplace_back(payload.begin(), payload.end());
    flow->queued_bytes += payload.size();
    queued_bytes_ += payload.size();
  }
  // Spawned last: the flow may run (and even end, when it is refused at once) before co_spawn
  // returns, so nothing here may touch the table entry afterwards.
  if (opening) {
    asio::co_spawn(executor_, run_flow(std::move(flow)), asio::detached);
  } else {
    start_sending(flow);
  }
}

void UdpRelay::start_sending(const std::shared_ptr<Flow>& flow) {
  if (flow->sending || flow->ended || !flow->path || flow->queued.empty()) return;
  flow->sending = true;
  asio::co_spawn(executor_, send_queued(flow), [](std::exception_ptr) {});
}

asio::awaitable<void> UdpRelay::run_flow(std::shared_ptr<Flow> flow) {
  // The first packet stays untouched until the flow is open: it is both what routing looks at
  // and what a refusal quotes.
  const ParseResult parsed = parse_packet(flow->first_packet);
  const auto* first = std::get_if<PacketInfo>(&parsed);
  try {
    const auto payload =
        first ? std::as_bytes(std::span(flow->first_packet)
                                  .subspan(first->payload_offset, first->payload_length))
              : std::span<const std::byte>();
    flow->path = co_await open_(flow->destination, payload);
  } catch (const std::exception& error) {
    log::failure(log::Level::warning, "tunnel", "a datagram flow could not be opened", error);
    flow->path.reset();
  }
  if (flow->ended) co_return;
  if (!flow->path) {
    if (const auto* info = first) {
      const auto refusal = build_port_unreachable(flow->first_packet, *info);
      if (!refusal.empty()) send_(refusal);
    }
    end(flow);
    co_return;
  }
  flow->first_packet = {};
  // Each part ends by itself when the flow ends: closing the path fails the receive and a
  // send in progress, the idle watch's timer is cancelled. A quiet flow holds one coroutine
  // (the receive here) and one timer wait, no more: a tunnel may carry a thousand of them. A
  // sender runs only while datagrams wait.
  watch_idle(flow);
  start_sending(flow);
  co_await receive(flow);
  end(flow);
}

asio::awaitable<void> UdpRelay::send_queued(std::shared_ptr<Flow> flow) {
  std::vector<std::vector<std::uint8_t>> batch;
  std::vector<std::span<const std::byte>> payloads;
  while (!flow->ended && !flow->queued.empty()) {
    // Whatever waits goes in one call: a program's burst then costs one write through the
    // path instead of one per datagram.
    batch.swap(flow->queued);
    for (const auto& payload : batch) {
      flow->queued_bytes -= payload.size();
      queued_bytes_ -= payload.size();
      payloads.push_back(std::as_bytes(std::span(payload)));
    }
    try {
      co_await flow->path->send_all(flow->destination, payloads);
    } catch (const std::exception& error) {
      log::failure(log::Level::debug, "tunnel", "a datagram could not be sent", error);
      end(flow);
    }
    payloads.clear();
    batch.clear();
  }
  flow->sending = false;
}

asio::awaitable<void> UdpRelay::receive(std::shared_ptr<Flow> flow) {
  while (!flow->ended) {
    Datagram datagram;
    try {
      co_await flow->path->wait_readable();
      datagram = co_await flow->path->receive();
    } catch (const std::exception& error) {
      log::failure(log::Level::debug, "tunnel", "a datagram flow stopped receiving", error);
      end(flow);
      co_return;
    }
    // Only answers from where the flow goes keep it alive: a direct flow's socket takes
    // datagrams from any sender, and a stranger must not hold the flow open for ever. A path
    // that names the peer (a proxy's answer for a name) speaks for the flow's own target.
    const bool from_target =
        datagram.peer.is_domain() || (datagram.peer.address() == flow->destination.address() &&
                                      datagram.peer.port == flow->destination.port);
    if (from_target) flow->last_seen = Clock::now();
    // Answers come from the address they name when it is of the flow's family; anything else
    // (a name, the other family) is presented as coming from where the flow was going.
    Endpoint from{bytes_of(flow->destination.address()), flow->destination.port};
    if (!datagram.peer.is_domain() &&
        datagram.peer.address().is_v4() == (flow->family == IpFamily::v4)) {
      from = {bytes_of(datagram.peer.address()), datagram.peer.port};
    }
    const auto payload = std::span(reinterpret_cast<const std::uint8_t*>(datagram.payload.data()),
                                   datagram.payload.size());
    const std::size_t limit = 65535 - (flow->family == IpFamily::v4 ? 28 : 48);
    if (payload.size() > limit) continue;
    send_(build_udp_packet(flow->family, from.address, from.port, flow->application.address,
                           flow->application.port, payload));
  }
}

void UdpRelay::watch_idle(std::shared_ptr<Flow> flow) {
  const auto deadline = flow->last_seen + flow->idle;
  if (Clock::now() >= deadline) {
    end(flow);
    return;
  }
  Flow& waiting = *flow;
  waiting.idle_timer.expires_at(deadline);
  waiting.idle_timer.async_wait(
      asio::bind_allocator(ExactAllocator<void>(),
                           [this, flow = std::move(flow)](const boost::system::error_code& error) {
                             // An ended flow cancels the wait; the relay itself may be gone by
                             // then.
                             if (error == asio::error::operation_aborted || flow->ended) return;
                             watch_idle(flow);
                           }));
}

void UdpRelay::end(const std::shared_ptr<Flow>& flow) {
  if (flow->ended) return;
  flow->ended = true;
  if (flow->path) flow->path->close();
  flow->idle_timer.cancel();
  queued_bytes_ -= flow->queued_bytes;
  flow->queued_bytes = 0;
  flow->queued.clear();
  const auto found = flows_.find(flow->key);
  if (found != flows_.end() && found->second == flow) flows_.erase(found);
}

void UdpRelay::close() {
  auto flows = std::move(flows_);
  flows_.clear();
  for (auto& [key, flow] : flows) end(flow);
}

}  // namespace zelmor::engine::tun
