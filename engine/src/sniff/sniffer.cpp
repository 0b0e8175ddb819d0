/*
 * Passes the first bytes to each configured sniffer that fits the network, in configuration order,
 * and merges their verdicts.
 */
#include "sniff/sniffer.hpp"

#include "sniff/http_sniffer.hpp"
#include "sniff/quic_sniffer.hpp"
#include "sniff/tls_sniffer.hpp"

namespace zelmor::engine::sniff {

SniffResult sniff(std::span<const std::byte> first_bytes, Network network,
                  std::span<const config::SniffProtocol> protocols) {
  bool wait = false;
  for (const config::SniffProtocol protocol : protocols) {
    SniffResult result;
    if (network == Network::udp) {
      // On UDP only QUIC is tried; HTTP and TLS entries are skipped.
      if (protocol != config::SniffProtocol::quic) continue;
      result = sniff_quic(first_bytes);
    } else if (protocol == config::SniffProtocol::http) {
      result = sniff_http(first_bytes);
    } else if (protocol == config::SniffProtocol::tls) {
      result = sniff_tls(first_bytes);
    } else {
      // QUIC on TCP, and any other protocol value, is skipped.
      continue;
    }
    // The first found wins, so the configured order decides when two protocols could match.
    if (result.status == SniffStatus::found) return result;
    // wait keeps any need_more, so a later no_match cannot hide it.
    wait = wait || result.status == SniffStatus::need_more;
  }
  return wait ? SniffResult::need_more() : SniffResult::no_match();
}

}  // namespace zelmor::engine::sniff
