// The tunnel inbound's routing decision with and without sniffing: which outbound a connection
// or UDP flow gets, which destination that outbound is asked for, and what the sniffer read.

#include "config/config_parser.hpp"
#include "outbound_test_streams.hpp"
#include "routing/router_builder.hpp"
#include "runtime/inbound_routing.hpp"
#include "sniff/quic_initial.hpp"
#include "sniff_test_packets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zelmor::engine::runtime {
namespace {

namespace asio = boost::asio;
using sniff::test::Bytes;

// Domains under ".ir" and the block 2.57.3.0/24 go "direct"; everything else takes the first
// outbound, "proxy". `sniffing` is the inbound's "sniffing" member, or empty for none.
config::Config config_with(const std::string& sniffing) {
  // Builds the two-outbound config around one tun inbound; a non-empty `sniffing` is spliced in as
  // a further member of the inbound object, right after its settings, so `config_with("")` yields
  // an inbound with no sniffing member at all.
  return config::parse_config(R"({"outbounds":[{"tag":"proxy","protocol":"freedom"},
      {"tag":"direct","protocol":"freedom"}],
    "inbounds":[{"tag":"tun-in","protocol":"tun","port":0,"settings":{"mtu":1280,
      "gateway":["172.28.199.1/30"]})" +
                              (sniffing.empty() ? "" : ",\"sniffing\":" + sniffing) + R"(}],
    "routing":{"domainStrategy":"IPIfNonMatch","rules":[
      {"type":"field","domain":["domain:ir"],"outboundTag":"direct"},
      {"type":"field","ip":["2.57.3.0/24"],"outboundTag":"direct"}]}})");
}

constexpr const char* kRouteOnly =
    R"({"enabled":true,"destOverride":["http","tls","quic"],"routeOnly":true})";
constexpr const char* kOverride =
    R"({"enabled":true,"destOverride":["http","tls","quic"],"routeOnly":false})";
constexpr const char* kTlsOnly = R"({"enabled":true,"destOverride":["tls"],"routeOnly":true})";
constexpr const char* kQuicOnly = R"({"enabled":true,"destOverride":["quic"],"routeOnly":true})";
constexpr const char* kDisabled =
    R"({"enabled":false,"destOverride":["http","tls","quic"],"routeOnly":true})";

Destination address(const char* text, std::uint16_t port, Network network = Network::tcp) {
  return Destination{asio::ip::make_address(text), port, network};
}
Destination name(const char* text, std::uint16_t port, Network network = Network::tcp) {
  return Destination{std::string(text), port, network};
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
std::string text_of(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct StreamOutcome {
  RouteChoice choice;
  std::string left_in_stream;  // what the application's stream still delivers afterwards
};

// Decides a connection whose application sends `sent` and then waits.
StreamOutcome route_stream(const std::string& sniffing, Destination to, const std::string& sent) {
  const config::Config config = config_with(sniffing);
  const routing::Router router = routing::build_router(config);
  // The stream sniffer is handed the inbound's parsed sniffing settings plus a 50 ms limit; each
  // stream case's application sends everything at once and then waits, so the bytes are already
  // there when the sniffer reads.
  const InboundRouting routing("tun-in", config.inbounds.front().sniffing,
                               std::chrono::milliseconds(50));
  asio::io_context io;
  // The scripted client delivers `sent` and nothing more, which is what lets the drain loop below
  // end.
  test::ScriptedStream client(io.get_executor(), {sent});
  auto result = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<StreamOutcome> {
        StreamOutcome out;
        // The routing decision comes first; only afterwards is the stream drained, so
        // `left_in_stream` holds exactly the bytes the sniffer did not take.
        out.choice = co_await routing.route_stream(router, client, to);
        std::array<std::byte, 4096> buffer;
        try {
          // This loop ends only when `read_some` throws `system_error` after the scripted data
          // runs out; any other exception escapes and is rethrown by `result.get()`.
          for (;;) {
            const std::size_t n = co_await client.read_some(buffer);
            out.left_in_stream.append(reinterpret_cast<const char*>(buffer.data()), n);
          }
        } catch (const boost::system::system_error&) {
        }
        co_return out;
      },
      asio::use_future);
  // `run` returns once the single spawned coroutine finishes, and `get` then yields its outcome or
  // rethrows its failure.
  io.run();
  return result.get();
}

TEST(InboundRouting, SniffedStreamNamesPickTheRuleAndKeepEveryByte) {
  const std::string tls =
      text_of(sniff::test::tls_records(sniff::test::client_hello_with_name("news.example.ir")));
  const std::string tls_foreign =
      text_of(sniff::test::tls_records(sniff::test::client_hello_with_name("www.example.com")));
  const std::string http = "GET / HTTP/1.1\r\nHost: shop.ir\r\n\r\n";
  const std::string ssh = "SSH-2.0-client\r\n";

  struct Case {
    const char* label;
    const char* sniffing;
    Destination to;
    std::string sent;
    std::string outbound;
    Destination asked;
    bool read_by_sniffer;  // false: not a byte was taken from the stream
  };
  const Case cases[] = {
      {"tls name under .ir, route only", kRouteOnly, address("203.0.113.5", 443), tls, "direct",
       address("203.0.113.5", 443), true},
      {"tls name elsewhere", kRouteOnly, address("203.0.113.5", 443), tls_foreign, "proxy",
       address("203.0.113.5", 443), true},
      {"tls name replaces the address", kOverride, address("203.0.113.5", 443), tls, "direct",
       name("news.example.ir", 443), true},
      {"http host", kRouteOnly, address("203.0.113.7", 80), http, "direct",
       address("203.0.113.7", 80), true},
      {"http not in destOverride", kTlsOnly, address("203.0.113.7", 80), http, "proxy",
       address("203.0.113.7", 80), true},
      {"no name, domestic address", kRouteOnly, address("2.57.3.10", 22), ssh, "direct",
       address("2.57.3.10", 22), true},
      {"foreign name, domestic address", kRouteOnly, address("2.57.3.10", 443), tls_foreign,
       "direct", address("2.57.3.10", 443), true},
      {"sniffing disabled", kDisabled, address("203.0.113.5", 443), tls, "proxy",
       address("203.0.113.5", 443), false},
      {"no sniffing member", "", address("203.0.113.5", 443), tls, "proxy",
       address("203.0.113.5", 443), false},
      {"only quic asked for", kQuicOnly, address("203.0.113.5", 443), tls, "proxy",
       address("203.0.113.5", 443), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const StreamOutcome outcome = route_stream(c.sniffing, c.to, c.sent);
    EXPECT_EQ(outcome.choice.outbound_tag, c.outbound);
    EXPECT_EQ(outcome.choice.destination, c.asked);
    // Whatever was read for sniffing is handed on; the rest is still in the stream.
    EXPECT_EQ(text_of(outcome.choice.first_bytes) + outcome.left_in_stream, c.sent);
    // `first_bytes` must be empty exactly when the case says the sniffer took nothing; a read that
    // is handed back unchanged still counts as read.
    EXPECT_EQ(outcome.choice.first_bytes.empty(), !c.read_by_sniffer);
  }
}

// A protected QUIC version 1 client Initial carrying `frames` (packet number 0, one byte).
Bytes quic_initial(Bytes frames) {
  const Bytes dcid = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
  // The initial keys come from the destination connection ID; the dereference assumes derivation
  // succeeds for version 1.
  const auto keys = *sniff::client_initial_keys(sniff::kQuicVersion1, dcid);
  while (frames.size() < 40) frames.push_back(0);  // padding, so a sample exists
  Bytes packet = {0xc0};
  sniff::test::put(packet, sniff::kQuicVersion1, 4);
  packet.push_back(static_cast<std::uint8_t>(dcid.size()));
  sniff::test::append(packet, dcid);
  sniff::test::append(packet, {0x00, 0x00});  // no source connection ID, no token
  // The length field counts the one packet-number byte, the frames and the 16-byte tag; with 40
  // bytes of frames that is 1 + 40 + 16 = 57.
  sniff::test::put(packet, (1 + frames.size() + 16) | 0x4000, 2);
  // The packet-number position is remembered because header protection later masks that byte and
  // samples from it.
  const std::size_t pn_offset = packet.size();
  packet.push_back(0);

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  Bytes sealed(frames.size());
  std::array<std::uint8_t, 16> tag{};
  int size = 0;
  // With packet number 0 the GCM nonce is the IV itself, so the IV goes in unchanged.
  EVP_EncryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, keys.key.data(), keys.iv.data());
  // A null output buffer makes this call feed the whole unprotected header as associated data, so
  // it must come before the frames are encrypted.
  EVP_EncryptUpdate(context.get(), nullptr, &size, packet.data(), static_cast<int>(packet.size()));
  EVP_EncryptUpdate(context.get(), sealed.data(), &size, frames.data(),
                    static_cast<int>(frames.size()));
  EVP_EncryptFinal_ex(context.get(), sealed.data() + size, &size);
  // The tag is read only after `EncryptFinal`, and the packet is laid out as header, ciphertext,
  // then tag.
  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  sniff::test::append(packet, sealed);
  sniff::test::append(packet, Bytes(tag.begin(), tag.end()));
  // The sample starts four bytes past the packet-number offset, i.e. three bytes into the
  // ciphertext, which the 40-byte padding guarantees is at least 16 bytes long.
  const auto mask = sniff::header_protection_mask(
      keys.hp, std::span<const std::uint8_t, 16>(packet.data() + pn_offset + 4, 16));
  // Protection is applied after sealing: the low four bits of the first byte and the single
  // packet-number byte are masked, matching the one-byte packet number written above.
  packet[0] ^= mask[0] & 0x0f;
  packet[pn_offset] ^= mask[1];
  return packet;
}

TEST(InboundRouting, FirstDatagramOfAFlowIsSniffedForQuic) {
  const Bytes quic_ir =
      quic_initial(sniff::test::crypto_frame(0, sniff::test::client_hello_with_name("cdn.ir")));
  const Bytes quic_foreign = quic_initial(
      sniff::test::crypto_frame(0, sniff::test::client_hello_with_name("video.example")));
  const Bytes not_quic = sniff::test::text_bytes("plain datagram");

  struct Case {
    const char* label;
    const char* sniffing;
    Destination to;
    Bytes datagram;
    std::string outbound;
    Destination asked;
  };
  // Same decision order as for streams: a sniffed QUIC name under .ir goes direct, a non-QUIC
  // datagram falls back to the address rules, and quic missing from destOverride leaves only the
  // address to route on.
  const Case cases[] = {
      {"quic name under .ir, route only", kRouteOnly, address("203.0.113.9", 443, Network::udp),
       quic_ir, "direct", address("203.0.113.9", 443, Network::udp)},
      {"quic name replaces the address", kOverride, address("203.0.113.9", 443, Network::udp),
       quic_ir, "direct", name("cdn.ir", 443, Network::udp)},
      {"quic name elsewhere", kRouteOnly, address("203.0.113.9", 443, Network::udp), quic_foreign,
       "proxy", address("203.0.113.9", 443, Network::udp)},
      {"quic not in destOverride", kTlsOnly, address("203.0.113.9", 443, Network::udp), quic_ir,
       "proxy", address("203.0.113.9", 443, Network::udp)},
      {"no sniffing member", "", address("203.0.113.9", 443, Network::udp), quic_ir, "proxy",
       address("203.0.113.9", 443, Network::udp)},
      {"not quic, domestic address", kRouteOnly, address("2.57.3.10", 53, Network::udp), not_quic,
       "direct", address("2.57.3.10", 53, Network::udp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const config::Config config = config_with(c.sniffing);
    const routing::Router router = routing::build_router(config);
    // Unlike the stream test, no wait limit is given here; the datagram under test is passed
    // straight to `route_datagram`.
    const InboundRouting routing("tun-in", config.inbounds.front().sniffing);
    asio::io_context io;
    // `route_datagram` is given the whole first datagram and returns an awaitable, which runs to
    // completion inside `io.run()`.
    auto result =
        asio::co_spawn(io, routing.route_datagram(router, c.to, sniff::test::as_bytes(c.datagram)),
                       asio::use_future);
    io.run();
    const RouteChoice choice = result.get();
    EXPECT_EQ(choice.outbound_tag, c.outbound);
    EXPECT_EQ(choice.destination, c.asked);
  }
}

}  // namespace
}  // namespace zelmor::engine::runtime
