// What a proxy server sends back, fed to the engine's own parsers of it: the Vision flow's
// frames, the VLESS mux frames (multiplexed flows and XUDP), the gRPC tunnel's messages, a REALITY
// ServerHello and EncryptedExtensions, and the real site's answer to a REALITY client's visit
// (HTTP/2 and HTTP/1.1), and the handshake messages a TLS 1.3 server sends after its handshake.
// The first byte picks the parser, the rest is split into two reads at the second byte.
#include "outbound/mux_frame.hpp"
#include "outbound/vision_padding.hpp"
#include "reality/reality_client_hello.hpp"
#include "reality/reality_spider.hpp"
#include "reality/server_flight.hpp"
#include "tls13/post_handshake.hpp"
#include "transport/grpc_message.hpp"

#include <boost/system/system_error.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t which = data[0] % 8;
  const auto input = std::as_bytes(std::span(data + 2, size - 2));
  const std::size_t split = std::min<std::size_t>(data[1], input.size());
  try {
    if (which == 0) {
      static constexpr std::array<std::uint8_t, 16> kUuid = {1, 2,  3,  4,  5,  6,  7,  8,
                                                             9, 10, 11, 12, 13, 14, 15, 16};
      zelmor::engine::vision::Unpadder unpadder(kUuid);
      std::vector<std::byte> out;
      const std::size_t used = unpadder.feed(input.first(split), out);
      if (used == split) unpadder.feed(input.subspan(split), out);
    } else if (which == 1) {
      zelmor::engine::GrpcMessageReader reader;
      std::vector<std::byte> out;
      reader.feed(input.first(split), out);
      reader.feed(input.subspan(split), out);
    } else if (which == 2) {
      const auto bytes = std::span(data + 2, size - 2);
      zelmor::engine::reality::parse_server_hello(bytes, bytes.first(split));
    } else if (which == 3) {
      zelmor::engine::reality::encrypted_extensions_alpn(std::span(data + 2, size - 2));
    } else if (which == 6) {
      // Frames one after another, as the mux connection's reader takes them; a frame that is
      // not complete yet waits for more.
      auto rest = input;
      while (const auto frame = zelmor::engine::mux::decode_frame(rest)) {
        if (frame->size == 0 || frame->size > rest.size()) __builtin_trap();
        rest = rest.subspan(frame->size);
      }
    } else if (which == 7) {
      // Two records' contents; the reader gathers what spans them.
      const auto bytes = std::span(data + 2, size - 2);
      zelmor::engine::tls13::PostHandshakeReader reader;
      using Outcome = zelmor::engine::tls13::PostHandshakeReader::Outcome;
      if (reader.read(bytes.first(split)) == Outcome::none) reader.read(bytes.subspan(split));
    } else {
      const auto bytes = std::span(data + 2, size - 2);
      zelmor::engine::reality::SiteAnswer answer(which == 4);
      if (!answer.feed(bytes.first(split))) answer.feed(bytes.subspan(split));
      answer.take_settings_to_acknowledge();
    }
  } catch (const boost::system::system_error&) {
    // Refused input is the expected outcome for most of it.
  }
  return 0;
}
