#include "outbound/direct_datagram_path.hpp"

#include "transport/tcp_dialer.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelmor::engine {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {
constexpr std::size_t kMaxDatagram = 65535;
// Names resolved for UDP are remembered for the path's life; a bound keeps a path that sends to
// many names from growing without end.
constexpr std::size_t kMaxRemembered = 64;
}  // namespace

DirectDatagramPath::DirectDatagramPath(udp::socket socket,
                                       std::chrono::milliseconds resolve_timeout)
    : socket_(std::move(socket)), resolve_timeout_(resolve_timeout), buffer_(kMaxDatagram) {}

asio::awaitable<std::unique_ptr<DirectDatagramPath>> DirectDatagramPath::open(
    const Destination& first, const std::string& interface,
    std::chrono::milliseconds resolve_timeout) {
  bool ipv6 = false;
  if (first.is_domain()) {
    const auto addresses = co_await resolve_host(first.domain(), resolve_timeout);
    ipv6 = addresses.front().is_v6();
  } else {
    ipv6 = first.address().is_v6();
  }
  udp::socket socket(co_await asio::this_coro::executor);
  socket.open(ipv6 ? udp::v6() : udp::v4());
  bind_socket(socket, ipv6, interface);
  co_return std::make_unique<DirectDatagramPath>(std::move(socket), resolve_timeout);
}

asio::awaitable<std::optional<asio::ip::address>> DirectDatagramPath::address_of(
    const Destination& to) {
  if (!to.is_domain()) co_return to.address();
  if (const auto known = resolved_.find(to.domain()); known != resolved_.end()) {
    co_return known->second;
  }
  const bool ipv6 = socket_.local_endpoint().address().is_v6();
  const auto addresses = co_await resolve_host(to.domain(), resolve_timeout_);
  for (const auto& address : addresses) {
    if (address.is_v6() != ipv6) continue;
    if (resolved_.size() >= kMaxRemembered) resolved_.clear();
    resolved_.emplace(to.domain(), address);
    co_return address;
  }
  co_return std::nullopt;
}

asio::awaitable<void> DirectDatagramPath::send(const Destination& to,
                                               std::span<const std::byte> payload) {
  auto address = co_await address_of(to);
  if (!address) co_return;
  const bool ipv6 = socket_.local_endpoint().address().is_v6();
  if (address->is_v6() != ipv6) co_return;
  co_await socket_.async_send_to(asio::buffer(payload.data(), payload.size()),
                                 udp::endpoint(*address, to.port), asio::use_awaitable);
}

asio::awaitable<Datagram> DirectDatagramPath::receive() {
  udp::endpoint from;
  const std::size_t count =
      co_await socket_.async_receive_from(asio::buffer(buffer_), from, asio::use_awaitable);
  Datagram datagram;
  datagram.peer = Destination{from.address(), from.port(), Network::udp};
  datagram.payload.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  co_return datagram;
}

void DirectDatagramPath::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace zelmor::engine
