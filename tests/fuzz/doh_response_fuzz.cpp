// DNS-over-HTTPS responses as a server writes them: status line, headers, content-length and
// chunked bodies. The input is the whole response; the connection ends after it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dns/dns_message.hpp"
#include "dns/doh_client.hpp"
#include "engine_fuzz_support.hpp"

namespace asio = boost::asio;
using namespace zelmor::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* begin = reinterpret_cast<const std::byte*>(data);
  const std::vector<std::byte> response(begin, begin + size);
  asio::io_context io;
  auto doh = std::make_shared<dns::DohClient>(
      [&response](const config::DnsServer&) -> asio::awaitable<std::unique_ptr<ByteStream>> {
        // Small reads split the response anywhere, as a network does.
        co_return std::make_unique<fuzz::PeerStream>(co_await asio::this_coro::executor, response,
                                                     7);
      });
  const config::DnsServer server = fuzz::loopback_doh_server();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          const auto body = co_await doh->exchange(server, std::vector<std::byte>(12));
          if (body.size() > 65535) std::abort();
          // The body goes on to the (instrumented) message parser, as the resolver does; it
          // also gives the fuzzer its coverage, the client's coroutines being uninstrumented.
          (void)dns::parse_message(body);
        } catch (const std::exception&) {
        }
      },
      asio::detached);
  io.run();
  return 0;
}
