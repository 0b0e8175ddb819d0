/*
 * Resolves host names under a deadline and dials TCP by trying each resolved address in turn, with
 * resolving and connecting sharing one overall timeout. Sockets are opened and optionally pinned
 * to an interface before connecting. Failures surface as system_error carrying transport error
 * codes, except the last connect error, which is rethrown as it stands.
 */
#include "transport/tcp_dialer.hpp"

#include "transport/deadline.hpp"
#include "transport/interface_binding.hpp"
#include "transport/transport_error.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelmor::engine {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Shared by the TCP and UDP overloads. An empty interface leaves the socket as it is; one that
// cannot be applied throws interface_unavailable with the platform's text.
template <typename Socket>
void bind_any(Socket& socket, bool ipv6, std::string_view interface) {
  if (interface.empty()) return;
  if (auto error = bind_socket_to_interface(static_cast<std::uintptr_t>(socket.native_handle()),
                                            ipv6, interface)) {
    fail(TransportError::interface_unavailable, *error);
  }
}

// Owns the resolver, so that a lookup that ends after its caller left still has one.
asio::awaitable<std::vector<asio::ip::address>> lookup(std::shared_ptr<tcp::resolver> resolver,
                                                       std::string name) {
  // The service is empty, so only addresses are kept; the caller supplies the port.
  const auto results = co_await resolver->async_resolve(name, "", asio::use_awaitable);
  std::vector<asio::ip::address> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address());
  co_return addresses;
}

}  // namespace

void bind_socket(tcp::socket& socket, bool ipv6, std::string_view interface) {
  bind_any(socket, ipv6, interface);
}

void bind_socket(asio::ip::udp::socket& socket, bool ipv6, std::string_view interface) {
  bind_any(socket, ipv6, interface);
}

asio::awaitable<std::vector<asio::ip::address>> resolve_host(std::string_view host,
                                                             std::chrono::milliseconds timeout) {
  std::string name(host);
  // "[::1]" becomes "::1"; "[]" is too short to strip and goes on as it is.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  boost::system::error_code parse_error;
  const auto literal = asio::ip::make_address(name, parse_error);
  // Literals skip the resolver and the timeout entirely.
  if (!parse_error) co_return std::vector<asio::ip::address>{literal};
  // 253 characters is the longest DNS name in text form.
  if (name.empty() || name.size() > 253) fail(TransportError::resolve_failed, "invalid host name");

  // Cancelling Asio's resolver does not interrupt a getaddrinfo() already running on its
  // thread, so the lookup is raced against the deadline instead and a late result is dropped.
  auto resolver = std::make_shared<tcp::resolver>(co_await asio::this_coro::executor);
  std::vector<asio::ip::address> addresses;
  try {
    auto found = co_await finish_within(timeout, lookup(resolver, name));
    // An empty result means the deadline came first. The lookup coroutine holds its own shared_ptr
    // to the resolver, so a late completion still finds it.
    if (!found) {
      resolver->cancel();
      fail(TransportError::timed_out, "resolving " + name);
    }
    addresses = std::move(*found);
  } catch (const boost::system::system_error& error) {
    // Transport errors, such as the timeout above, pass through unchanged; resolver errors become
    // resolve_failed.
    if (error.code().category() == transport_category()) throw;
    fail(TransportError::resolve_failed, name + ": " + error.code().message());
  }
  if (addresses.empty()) fail(TransportError::resolve_failed, name);
  co_return addresses;
}

asio::awaitable<tcp::socket> dial_tcp(std::string_view host, std::uint16_t port,
                                      const DialOptions& options) {
  // Each attempt gets only what is left of the timeout. With 10 s and a first attempt failing
  // after 7 s, the second gets about 3 s.
  const auto started = std::chrono::steady_clock::now();
  const auto addresses = co_await resolve_host(host, options.timeout);
  const auto executor = co_await asio::this_coro::executor;

  boost::system::error_code last_error = asio::error::host_unreachable;
  bool timed_out = false;
  // Addresses are tried in resolver order. A failed attempt moves on to the next one.
  for (const auto& address : addresses) {
    const auto remaining = options.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started);
    if (remaining <= std::chrono::milliseconds::zero()) {
      timed_out = true;
      break;
    }
    const tcp::endpoint endpoint(address, port);
    tcp::socket socket(executor);
    // The socket is opened first so that the interface binding has a native handle.
    socket.open(endpoint.protocol());
    bind_socket(socket, address.is_v6(), options.interface);
    // When it expires, the callback closes the socket, which makes the pending connect fail.
    // expired() then tells that failure apart from a refusal.
    Deadline deadline(executor, remaining, [&socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    try {
      co_await socket.async_connect(endpoint, asio::use_awaitable);
      // Disarmed so that the close callback cannot reach the socket being returned.
      deadline.disarm();
      socket.set_option(tcp::no_delay(true));
      co_return socket;
    } catch (const boost::system::system_error& error) {
      if (deadline.expired()) {
        timed_out = true;
        // A timeout ends the whole dial, and the remaining addresses are not tried.
        break;
      }
      last_error = error.code();
    }
  }
  if (timed_out) {
    fail(TransportError::timed_out, "connecting to " + std::string(host));
  }
  // Each failed attempt overwrites last_error, so the error reported is the one from the last
  // address tried.
  throw boost::system::system_error(last_error, "connecting to " + std::string(host));
}

}  // namespace zelmor::engine
