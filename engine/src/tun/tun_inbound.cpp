#include "tun/tun_inbound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

namespace zelmor::engine::tun {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Reads per wake-up before other work gets a turn: enough to batch a burst, small enough to
// keep latency for the listeners and the relay.
constexpr int kReadBatch = 64;
// The largest IPv6 packet (64 KiB of payload after its header): what a segment handed over
// with offload can reach, and what a plain packet of any MTU fits in.
constexpr std::size_t kLargestPacket = 65535 + kIpv6Header;
constexpr std::chrono::seconds kExpiryInterval{5};

}  // namespace

TunInbound::TunInbound(asio::any_io_executor executor, TunDevice& device, SystemStack stack,
                       std::vector<tcp::acceptor> listeners, TcpHandler on_tcp,
                       UdpRelay::Open open_udp)
    : device_(device),
      plain_header_(device.offload_header_size(), 0),
      stack_(std::move(stack)),
      listeners_(std::move(listeners)),
      on_tcp_(std::move(on_tcp)),
      udp_(executor, std::move(open_udp),
           [this](std::span<const std::uint8_t> packet) { write_own(packet); }),
      expiry_(executor) {}

void TunInbound::start() {
  const auto executor = expiry_.get_executor();
  auto self = shared_from_this();
  // Each loop keeps the inbound alive and stops by itself once close() has run.
  asio::co_spawn(
      executor, [self]() { return self->read_packets(); }, asio::detached);
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    asio::co_spawn(
        executor, [self, i]() { return self->accept(i); }, asio::detached);
  }
  asio::co_spawn(
      executor, [self]() { return self->expire_mappings(); }, asio::detached);
}

void TunInbound::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  for (auto& listener : listeners_) listener.close(ignored);
  device_.close();
  expiry_.cancel();
  udp_.close();
}

asio::awaitable<void> TunInbound::read_packets() {
  // One buffer for the inbound's life: reading, translating and writing back allocate nothing.
  const std::size_t header_size = device_.offload_header_size();
  std::vector<std::uint8_t> buffer(header_size + kLargestPacket);
  while (!closed_) {
    try {
      co_await device_.wait_readable();
    } catch (const std::exception&) {
      co_return;  // closed
    }
    for (int i = 0; i < kReadBatch && !closed_; ++i) {
      const auto size = device_.read(buffer);
      if (!size) break;
      if (*size < header_size) continue;
      const auto packet = std::span(buffer).first(*size);
      handle(packet.first(header_size), packet.subspan(header_size));
    }
  }
}

void TunInbound::write_own(std::span<const std::uint8_t> packet) {
  device_.write(plain_header_, packet);
}

void TunInbound::handle(std::span<std::uint8_t> header, std::span<std::uint8_t> packet) {
  const OffloadHeader offload =
      header.size() >= OffloadHeader::kSize ? OffloadHeader::read(header) : OffloadHeader{};
  auto outcome = stack_.handle(packet, SystemStack::Clock::now(), offload);
  switch (outcome.verdict) {
    case SystemStack::Verdict::write_back:
      // A segment still partial goes back with the header it came with: the translation moved
      // no header boundary, so the kernel cuts and finishes it at the same places. Anything
      // else is complete and asks for nothing.
      device_.write(outcome.checksum_partial ? header : plain_header_,
                    packet.first(outcome.info.length));
      break;
    case SystemStack::Verdict::reply:
      write_own(outcome.reply);
      break;
    case SystemStack::Verdict::relay_udp:
      udp_.handle(packet, outcome.info);
      break;
    case SystemStack::Verdict::drop:
      break;
  }
}

asio::awaitable<void> TunInbound::accept(std::size_t index) {
  tcp::acceptor& listener = listeners_[index];
  const IpFamily family = listener.local_endpoint().address().is_v4() ? IpFamily::v4 : IpFamily::v6;
  while (!closed_) {
    boost::system::error_code error;
    tcp::socket socket =
        co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      if (closed_ || error == asio::error::operation_aborted) co_return;
      continue;  // a connection that died before we took it, or a file limit: keep serving
    }
    const auto peer = socket.remote_endpoint(error);
    if (error) continue;
    IpBytes peer_address{};
    if (peer.address().is_v4()) {
      const auto bytes = peer.address().to_v4().to_bytes();
      std::copy(bytes.begin(), bytes.end(), peer_address.begin());
    } else {
      peer_address = peer.address().to_v6().to_bytes();
    }
    const auto flow = stack_.accepted(family, peer_address, peer.port());
    // Only the fake client reaches the listener through the NAT; anyone else is turned away.
    if (!flow) continue;
    asio::ip::address destination;
    if (family == IpFamily::v4) {
      const auto& bytes = flow->destination.address;
      destination = asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]});
    } else {
      destination = asio::ip::address_v6(flow->destination.address);
    }
    socket.set_option(tcp::no_delay(true), error);
    on_tcp_(std::move(socket), Destination{destination, flow->destination.port, Network::tcp});
  }
}

asio::awaitable<void> TunInbound::expire_mappings() {
  while (!closed_) {
    expiry_.expires_after(kExpiryInterval);
    boost::system::error_code error;
    co_await expiry_.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (closed_) co_return;
    stack_.expire(SystemStack::Clock::now());
  }
}

}  // namespace zelmor::engine::tun
