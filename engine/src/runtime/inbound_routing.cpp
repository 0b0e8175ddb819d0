/*
 * Turns a new stream or datagram flow from the tunnel inbound into a routing decision. Optional
 * sniffing of the first bytes or the first datagram may yield a name. decide() then asks the
 * Router with the real address together with that name. Unless route_only is set, it also rewrites
 * the destination to the sniffed name. The constructor splits the configured sniffing protocols
 * into datagram ones (QUIC) and stream ones. path_for_flow wraps a UDP path so that datagrams sent
 * to the flow's original destination go to the chosen one instead.
 */
#include "runtime/inbound_routing.hpp"

#include "sniff/sniffer.hpp"
#include "sniff/stream_sniffer.hpp"

namespace zelmor::engine::runtime {

namespace asio = boost::asio;
using config::SniffProtocol;

namespace {

// The inbound's destinations are addresses already; the router never needs a lookup for them.
asio::awaitable<std::vector<asio::ip::address>> no_lookup(std::string) {
  // Router::route() treats an empty list as unresolved and keeps the default outbound, so no
  // lookup ever happens.
  co_return std::vector<asio::ip::address>{};
}

}  // namespace

InboundRouting::InboundRouting(std::string inbound_tag, std::optional<config::Sniffing> sniffing,
                               std::chrono::steady_clock::duration sniff_wait)
    : inbound_tag_(std::move(inbound_tag)), sniff_wait_(sniff_wait) {
  // With sniffing absent or disabled, both protocol lists stay empty: no stream is read before
  // routing and no datagram is inspected.
  if (!sniffing || !sniffing->enabled) return;
  // Split by network up front: a stream is never held back for a protocol that cannot name it.
  for (const SniffProtocol protocol : sniffing->dest_override) {
    (protocol == SniffProtocol::quic ? datagram_protocols_ : stream_protocols_).push_back(protocol);
  }
  route_only_ = sniffing->route_only;
}

asio::awaitable<RouteChoice> InboundRouting::route_stream(const routing::Router& router,
                                                          ByteStream& client,
                                                          Destination to) const {
  // Nothing is read from the client on this path, so first_bytes stays empty.
  if (stream_protocols_.empty()) co_return co_await decide(router, std::move(to), std::nullopt);
  sniff::SniffedStart start = co_await sniff::sniff_stream(client, stream_protocols_, sniff_wait_);
  RouteChoice choice = co_await decide(router, std::move(to), std::move(start.domain));
  // The bytes the sniffer consumed from the client are handed back so that the caller writes them
  // to the remote first; without them the start of the stream would be lost.
  choice.first_bytes = std::move(start.first_bytes);
  co_return choice;
}

asio::awaitable<RouteChoice> InboundRouting::route_datagram(
    const routing::Router& router, Destination to,
    std::span<const std::byte> first_datagram) const {
  std::optional<std::string> sniffed;
  if (!datagram_protocols_.empty()) {
    // Only the first datagram is inspected, without waiting; any status other than found leaves
    // the flow unsniffed.
    sniff::SniffResult result = sniff::sniff(first_datagram, Network::udp, datagram_protocols_);
    if (result.status == sniff::SniffStatus::found) sniffed = std::move(result.domain);
  }
  co_return co_await decide(router, std::move(to), std::move(sniffed));
}

asio::awaitable<RouteChoice> InboundRouting::decide(const routing::Router& router, Destination to,
                                                    std::optional<std::string> sniffed) const {
  // The decision always sees the real address beside the name, so address rules still apply
  // to a sniffed connection whose name matched nothing. The arguments are named rather than
  // temporaries inside the co_await: g++ 12 destroys such temporaries twice when they own memory.
  const routing::RouteContext context{inbound_tag_, to, sniffed};
  const routing::Router::Resolver resolve(no_lookup);
  RouteChoice choice;
  choice.outbound_tag = co_await router.route(context, resolve);
  if (sniffed && !route_only_) to.host = std::move(*sniffed);
  choice.destination = std::move(to);
  co_return choice;
}

namespace {

class FlowPath final : public DatagramPath {
 public:
  FlowPath(std::unique_ptr<DatagramPath> path, Destination flow_destination, Destination chosen)
      : path_(std::move(path)),
        flow_destination_(std::move(flow_destination)),
        chosen_(std::move(chosen)) {}

  boost::asio::any_io_executor get_executor() override { return path_->get_executor(); }
  boost::asio::awaitable<void> send(const Destination& to,
                                    std::span<const std::byte> payload) override {
    // Only datagrams addressed to the flow's original destination are redirected; any other
    // destination passes through unchanged.
    co_await path_->send(to == flow_destination_ ? chosen_ : to, payload);
  }
  boost::asio::awaitable<void> send_all(
      const Destination& to, std::span<const std::span<const std::byte>> payloads) override {
    co_await path_->send_all(to == flow_destination_ ? chosen_ : to, payloads);
  }
  boost::asio::awaitable<Datagram> receive() override { co_return co_await path_->receive(); }
  void close() override { path_->close(); }

 private:
  std::unique_ptr<DatagramPath> path_;
  Destination flow_destination_;
  Destination chosen_;
};

}  // namespace

std::unique_ptr<DatagramPath> path_for_flow(std::unique_ptr<DatagramPath> path,
                                            Destination flow_destination, Destination chosen) {
  // When routing changed nothing, the path is returned unwrapped, so no comparison is made per
  // datagram.
  if (flow_destination == chosen) return path;
  return std::make_unique<FlowPath>(std::move(path), std::move(flow_destination),
                                    std::move(chosen));
}

}  // namespace zelmor::engine::runtime
