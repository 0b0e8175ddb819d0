#pragma once

#include "net/datagram_path.hpp"
#include "net/destination.hpp"
#include "tun/packet.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

namespace zelmor::engine::tun {

// Relays the tunnel's UDP in user space, one flow per (source, destination) pair: the first
// datagram opens a path through whatever `open` picks (routing happens there), later ones
// follow it, and answers come back as packets built for the adapter. A flow ends after a quiet
// spell. A flow that cannot be opened answers its first datagram with ICMP port unreachable.
// Single-threaded: every call comes from the engine's one io_context thread.
class UdpRelay {
 public:
  // Opens the path for a new flow, given its first datagram's payload (routing may look into
  // it); throws to refuse it.
  using Open = std::function<boost::asio::awaitable<std::unique_ptr<DatagramPath>>(
      const Destination& to, std::span<const std::byte> first_datagram)>;
  // Hands a finished packet to the adapter.
  using Send = std::function<void(std::span<const std::uint8_t> packet)>;

  // What one local program can make the relay hold. Past each limit the relay behaves like a
  // full network queue or a host without room: nothing grows, and the program learns it.
  struct Limits {
    // A flow ends after this long without a datagram from the application or an answer from
    // where the flow goes; datagrams from anyone else (a direct flow's socket takes them from
    // any sender) are passed on but do not keep the flow alive.
    std::chrono::seconds idle{60};
    std::chrono::seconds dns_idle{10};  // flows to port 53 carry one query and its answer
    // Datagrams of one flow that wait while its path opens (or while the path is slower than
    // the application): at most this many and this many bytes; later ones are dropped.
    std::size_t queued_per_flow = 64;
    std::size_t queued_bytes_per_flow = 256 * 1024;
    // Waiting datagrams of all flows together; past it every new datagram is dropped until
    // paths take some.
    std::size_t queued_bytes = 4 * 1024 * 1024;
    // Flows at once. Through a mux outbound (as the tunnel configures VLESS) a flow is a
    // session on a shared connection, a few KB; through a direct outbound it holds a socket, and
    // through a proxy without mux a TLS connection of its own (about 48 KB), so the bound keeps
    // the process within about 50 MB and leaves most descriptors to TCP. A new flow past it is
    // refused at once with ICMP port unreachable, as a closed port would be.
    std::size_t flows = 1024;
  };

  UdpRelay(boost::asio::any_io_executor executor, Open open, Send send, Limits limits);
  UdpRelay(boost::asio::any_io_executor executor, Open open, Send send)
      : UdpRelay(std::move(executor), std::move(open), std::move(send), Limits{}) {}
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // One UDP packet read from the adapter (already parsed).
  void handle(std::span<const std::uint8_t> packet, const PacketInfo& info);
  // Ends every flow.
  void close();

  std::size_t flows() const { return flows_.size(); }
  // Bytes of datagrams waiting for their paths, over all flows.
  std::size_t queued_bytes() const { return queued_bytes_; }

 private:
  struct Flow;
  using Key = std::tuple<IpFamily, IpBytes, std::uint16_t, IpBytes, std::uint16_t>;

  boost::asio::awaitable<void> run_flow(std::shared_ptr<Flow> flow);
  // Starts a sender for the flow's waiting datagrams unless one runs or the path is not open.
  void start_sending(const std::shared_ptr<Flow>& flow);
  boost::asio::awaitable<void> send_queued(std::shared_ptr<Flow> flow);
  boost::asio::awaitable<void> receive(std::shared_ptr<Flow> flow);
  // Ends the flow after its quiet spell: a plain timer handler that re-arms itself.
  void watch_idle(std::shared_ptr<Flow> flow);
  void end(const std::shared_ptr<Flow>& flow);

  boost::asio::any_io_executor executor_;
  Open open_;
  Send send_;
  Limits limits_;
  std::map<Key, std::shared_ptr<Flow>> flows_;
  std::size_t queued_bytes_ = 0;
};

}  // namespace zelmor::engine::tun
