/*
 * Dials TCP destinations by name or address through dial_tcp, with the configured interface and
 * timeout. The socket is wrapped in a TcpStream and, when fragmenting is configured, in a
 * FragmentingStream. UDP goes to a DirectDatagramPath opened for the first destination.
 */
#include "outbound/freedom_outbound.hpp"

#include "outbound/direct_datagram_path.hpp"
#include "outbound/fragmenting_stream.hpp"
#include "transport/tcp_dialer.hpp"
#include "transport/tcp_stream.hpp"

namespace zelmor::engine {

namespace asio = boost::asio;

FreedomOutbound::FreedomOutbound(std::string tag, std::optional<config::Fragment> fragment,
                                 std::string interface, std::chrono::milliseconds connect_timeout)
    : tag_(std::move(tag)),
      fragment_(std::move(fragment)),
      interface_(std::move(interface)),
      connect_timeout_(connect_timeout) {}

asio::awaitable<std::unique_ptr<ByteStream>> FreedomOutbound::connect(const Destination& to) {
  // An address is passed as its text, so dial_tcp takes one host string for both kinds of
  // destination.
  const std::string host = to.is_domain() ? to.domain() : to.address().to_string();
  // Arguments of a co_await stay named: g++ 12 mishandles temporaries with destructors there.
  const DialOptions options{.interface = interface_, .timeout = connect_timeout_};
  auto socket = co_await dial_tcp(host, to.port, options);
  std::unique_ptr<ByteStream> stream = std::make_unique<TcpStream>(std::move(socket));
  // The fragmenting layer wraps the TCP stream, so it splits exactly what the caller writes.
  if (fragment_) stream = std::make_unique<FragmentingStream>(std::move(stream), *fragment_);
  co_return stream;
}

asio::awaitable<std::unique_ptr<DatagramPath>> FreedomOutbound::open_udp(const Destination& first) {
  co_return co_await DirectDatagramPath::open(first, interface_, connect_timeout_);
}

}  // namespace zelmor::engine
