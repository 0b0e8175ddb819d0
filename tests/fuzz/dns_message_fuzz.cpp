// DNS messages: the wire parser and writer, the resolver reading a server's reply (accepting,
// caching and answering from it) and the TCP framing of the DNS outbound. The first half of the
// input is the client's side, the second the server's reply.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dns/dns_message.hpp"
#include "dns/dns_outbound.hpp"
#include "dns/dns_resolver.hpp"
#include "engine_fuzz_support.hpp"

namespace asio = boost::asio;
using namespace zelmor::engine;
using namespace zelmor::engine::dns;

namespace {

std::vector<std::byte> bytes(const std::uint8_t* data, std::size_t size) {
  const auto* begin = reinterpret_cast<const std::byte*>(data);
  return std::vector<std::byte>(begin, begin + size);
}

config::DnsConfig one_server() {
  config::DnsConfig config;
  config.tag = "dns";
  config.servers.push_back(fuzz::loopback_doh_server());
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t half = size / 2;
  const auto client = bytes(data, half);
  const auto server_reply = bytes(data + half, size - half);

  if (const auto message = parse_message(client)) {
    // Whatever was read can be written, within the limits, and read again.
    for (const auto limit : {std::optional<std::size_t>(), std::optional<std::size_t>(512)}) {
      const auto wire = serialize_message(*message, limit);
      if (wire.size() > std::min(limit.value_or(kMaxMessageSize), kMaxMessageSize)) std::abort();
      if (!parse_message(wire)) std::abort();
    }
  }

  asio::io_context io;
  auto resolver = std::make_shared<DnsResolver>(
      one_server(),
      [&server_reply](const config::DnsServer&, std::vector<std::byte>)
          -> asio::awaitable<std::vector<std::byte>> { co_return server_reply; });
  DnsOutbound outbound("dns-out", resolver);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        (void)co_await resolver->answer(client, true);
        Destination to;
        to.host = asio::ip::make_address("127.0.0.1");
        to.port = 53;
        to.network = Network::tcp;
        auto stream = co_await outbound.connect(to);
        try {
          co_await stream->write(client);
          co_await stream->shutdown_write();
          // Every framed reply is read until the stream ends.
          std::array<std::byte, 4096> buffer;
          while (true) (void)co_await stream->read_some(buffer);
        } catch (const std::exception&) {
        }
      },
      asio::detached);
  io.run();
  return 0;
}
