/*
 * Sends and receives UDP over one non-blocking socket, whose address family open picks from the
 * first destination (its first resolved address when it is a name). send turns a destination into
 * an address through address_of, which resolves a name once and keeps the first address of the
 * socket's family in a bounded map. A datagram with no such address is dropped, and so is one of
 * the other family. receive waits for readability before sizing a buffer to the datagram waiting.
 */
#include "outbound/direct_datagram_path.hpp"

#include "transport/tcp_dialer.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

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
    : socket_(std::move(socket)), resolve_timeout_(resolve_timeout) {}

asio::awaitable<std::unique_ptr<DirectDatagramPath>> DirectDatagramPath::open(
    const Destination& first, const std::string& interface,
    std::chrono::milliseconds resolve_timeout) {
  bool ipv6 = false;
  if (first.is_domain()) {
    const auto addresses = co_await resolve_host(first.domain(), resolve_timeout);
    // Only the first resolved address decides the family: a name whose first answer is IPv6 gives
    // a v6 socket even if IPv4 addresses follow.
    ipv6 = addresses.front().is_v6();
  } else {
    ipv6 = first.address().is_v6();
  }
  udp::socket socket(co_await asio::this_coro::executor);
  socket.open(ipv6 ? udp::v6() : udp::v4());
  socket.non_blocking(true);
  bind_socket(socket, ipv6, interface);
  co_return std::make_unique<DirectDatagramPath>(std::move(socket), resolve_timeout);
}

asio::awaitable<std::optional<asio::ip::address>> DirectDatagramPath::address_of(
    const Destination& to) {
  if (!to.is_domain()) co_return to.address();
  if (const auto known = resolved_.find(to.domain()); known != resolved_.end()) {
    co_return known->second;
  }
  // The family is read from the local endpoint that bind_socket bound in open.
  const bool ipv6 = socket_.local_endpoint().address().is_v6();
  const auto addresses = co_await resolve_host(to.domain(), resolve_timeout_);
  for (const auto& address : addresses) {
    if (address.is_v6() != ipv6) continue;
    // At the bound, the whole map is dropped rather than one entry: the 65th new name clears all
    // 64 and is then stored alone.
    if (resolved_.size() >= kMaxRemembered) resolved_.clear();
    resolved_.emplace(to.domain(), address);
    co_return address;
  }
  // A name with no address of the socket's family yields nothing, and send then drops the
  // datagram.
  co_return std::nullopt;
}

asio::awaitable<void> DirectDatagramPath::send(const Destination& to,
                                               std::span<const std::byte> payload) {
  auto address = co_await address_of(to);
  if (!address) co_return;
  const bool ipv6 = socket_.local_endpoint().address().is_v6();
  // Literal addresses pass through address_of unchecked, so the family is compared here as well.
  if (address->is_v6() != ipv6) co_return;
  co_await socket_.async_send_to(asio::buffer(payload.data(), payload.size()),
                                 udp::endpoint(*address, to.port), asio::use_awaitable);
}

asio::awaitable<Datagram> DirectDatagramPath::receive() {
  // A flow keeps no receive buffer of its own while it waits (a tunnel may hold a thousand
  // flows): it waits for a datagram, then reads it into one the size the socket reports.
  for (;;) {
    co_await socket_.async_wait(udp::socket::wait_read, asio::use_awaitable);
    // available() can report 0, as for an empty datagram, so the buffer holds at least 1 byte and
    // at most the largest UDP payload.
    const std::size_t waiting = std::clamp<std::size_t>(socket_.available(), 1, kMaxDatagram);
    Datagram datagram;
    datagram.payload.resize(waiting);
    udp::endpoint from;
    boost::system::error_code error;
    const std::size_t count = socket_.receive_from(asio::buffer(datagram.payload), from,
                                                   udp::socket::message_flags{}, error);
    // The non-blocking read can still find nothing after readiness was reported; the loop then
    // waits again.
    if (error == asio::error::would_block || error == asio::error::try_again) continue;
    if (error) throw boost::system::system_error(error);
    datagram.payload.resize(count);
    datagram.peer = Destination{from.address(), from.port(), Network::udp};
    co_return datagram;
  }
}

void DirectDatagramPath::close() {
  // Errors from closing are discarded, so close does not throw.
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace zelmor::engine
