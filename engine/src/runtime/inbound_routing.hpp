#pragma once

#include "config/config.hpp"
#include "net/byte_stream.hpp"
#include "net/datagram_path.hpp"
#include "net/destination.hpp"
#include "routing/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelmor::engine::runtime {

// Where one connection or UDP flow of the inbound goes: the outbound's tag and the destination
// to ask that outbound for.
struct RouteChoice {
  std::string outbound_tag;
  Destination destination;
  // TCP only: what sniffing read from the application; it must reach the remote end first.
  std::vector<std::byte> first_bytes;
};

// The routing decision for the connections and flows of one inbound, with its "sniffing"
// settings: the name an application asked for (HTTP Host, TLS server name, QUIC Initial) is
// read before the router decides, so domain rules apply to connections made to addresses.
// With "routeOnly" the name serves the decision alone and the connection still goes to the
// address; without it the outbound is asked for the name. Without sniffing nothing is read.
class InboundRouting {
 public:
  InboundRouting(std::string inbound_tag, std::optional<config::Sniffing> sniffing,
                 std::chrono::steady_clock::duration sniff_wait = std::chrono::milliseconds(300));

  // Sniffs the start of `client` (HTTP/TLS as "destOverride" allows) and decides. Errors of
  // the client's stream are thrown as they are.
  boost::asio::awaitable<RouteChoice> route_stream(const routing::Router& router,
                                                   ByteStream& client, Destination to) const;
  // Decides a UDP flow from its first datagram (QUIC when "destOverride" allows).
  boost::asio::awaitable<RouteChoice> route_datagram(
      const routing::Router& router, Destination to,
      std::span<const std::byte> first_datagram) const;

  const std::string& inbound_tag() const { return inbound_tag_; }

 private:
  boost::asio::awaitable<RouteChoice> decide(const routing::Router& router, Destination to,
                                             std::optional<std::string> sniffed) const;

  std::string inbound_tag_;
  std::vector<config::SniffProtocol> stream_protocols_;
  std::vector<config::SniffProtocol> datagram_protocols_;
  bool route_only_ = false;
  std::chrono::steady_clock::duration sniff_wait_;
};

// The path of a UDP flow, opened for what routing chose, as the flow uses it: the flow keeps
// sending to where the application sent (`flow_destination`), and those datagrams go to
// `chosen`. The two differ when sniffing replaced the address by a name ("routeOnly" false);
// without this the path would take the flow's datagrams for another end's and drop them.
std::unique_ptr<DatagramPath> path_for_flow(std::unique_ptr<DatagramPath> path,
                                            Destination flow_destination, Destination chosen);

}  // namespace zelmor::engine::runtime
