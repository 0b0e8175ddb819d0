#pragma once

#include "net/destination.hpp"
#include "tun/system_stack.hpp"
#include "tun/tun_device.hpp"
#include "tun/udp_relay.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelmor::engine::tun {

// The tunnel inbound: reads packets from the adapter and runs them through the system stack;
// TCP connections arrive on the listeners and are handed on with their original destination;
// UDP goes through the relay. Runs on one io_context thread; start() once, close() once.
class TunInbound : public std::enable_shared_from_this<TunInbound> {
 public:
  // A connection that the listener accepted: the application's socket and where the
  // application wanted to go.
  using TcpHandler = std::function<void(boost::asio::ip::tcp::socket socket, Destination to)>;

  // `listeners` are bound to the adapter's own addresses (one per family) and listening; the
  // system stack's plans name the same addresses and ports.
  TunInbound(boost::asio::any_io_executor executor, TunDevice& device, SystemStack stack,
             std::vector<boost::asio::ip::tcp::acceptor> listeners, TcpHandler on_tcp,
             UdpRelay::Open open_udp);

  void start();
  void close();

 private:
  boost::asio::awaitable<void> read_packets();
  boost::asio::awaitable<void> accept(std::size_t listener);
  boost::asio::awaitable<void> expire_mappings();
  void handle(std::span<std::uint8_t> header, std::span<std::uint8_t> packet);
  // Writes a packet that the engine made itself: no offload, complete checksums.
  void write_own(std::span<const std::uint8_t> packet);

  TunDevice& device_;
  std::vector<std::uint8_t> plain_header_;  // an offload header that asks for nothing
  SystemStack stack_;
  std::vector<boost::asio::ip::tcp::acceptor> listeners_;
  TcpHandler on_tcp_;
  UdpRelay udp_;
  boost::asio::steady_timer expiry_;
  bool closed_ = false;
};

}  // namespace zelmor::engine::tun
