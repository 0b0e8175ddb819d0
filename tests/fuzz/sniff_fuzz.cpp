// The first bytes of a connection and the first datagram of a flow through the TLS, HTTP and
// QUIC sniffers, as routing sees them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sniff/sniffer.hpp"

using namespace zelmor::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr config::SniffProtocol kStream[] = {config::SniffProtocol::http,
                                                      config::SniffProtocol::tls};
  static constexpr config::SniffProtocol kDatagram[] = {config::SniffProtocol::quic};
  const auto bytes = std::as_bytes(std::span(data, size));
  (void)sniff::sniff(bytes, Network::tcp, kStream);
  (void)sniff::sniff(bytes, Network::udp, kDatagram);
  return 0;
}
