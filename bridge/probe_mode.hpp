#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration_builder.hpp"
#include "json_keys.hpp"
#include "result.hpp"

namespace zelmor::bridge {

// Most profiles one probe process measures, and the most input it reads.
inline constexpr std::size_t kMaxProbePayloads = 5;
inline constexpr std::size_t kProbeInputLimit = 400000;

// The outside addresses that prove a profile carries traffic, by check kind. The timed request
// and the body check use the same address.
inline constexpr std::string_view kCaptivePortalCheckUrl =
    "http://detectportal.firefox.com/success.txt";
inline constexpr std::string_view kSearchRobotsCheckUrl = "https://www.google.com/robots.txt";
inline constexpr std::string_view kCdnTraceCheckUrl = "https://www.cloudflare.com/cdn-cgi/trace";

struct ProbeEndpoint {
  std::chrono::seconds timeout;
  std::string_view url;
};

// Kind 0, 1 or 2; none for any other kind.
std::optional<ProbeEndpoint> probeEndpoint(std::int64_t kind);

// True when the engine measured a delay below 10000 ms and the body proves the kind's page.
bool acceptedProbe(bool success, std::int64_t delay, const std::optional<std::string>& body,
                   std::int64_t kind);

// Measures the batch entries ({"config", "outboundTag"}) in one engine call: one delay per entry,
// -1 where the probe failed, or the failure of the whole batch.
Result<std::vector<std::int64_t>> probeBatch(const Json& entries, std::int64_t kind,
                                             const EngineEntry& engine);

// One delay per payload, in order, -1 for every payload that failed at any step. A failed batch
// is retried entry by entry.
std::vector<std::int64_t> probesWithKind(const std::vector<std::string>& payloads,
                                         std::int64_t kind, const ConfigurationSources& sources);

// The standard input of probe mode: {"payloads": [text, ...], "proof_kind": integer}.
struct ProbeInput {
  std::vector<std::string> payloads;
  std::int64_t proofKind = 0;
};

// Decodes the first JSON value of `bytes` (at most kProbeInputLimit of them are looked at); none
// when it is not an object of that shape or lists more than kMaxProbePayloads payloads.
std::optional<ProbeInput> decodeProbeInput(std::string_view bytes);

// {"delays":[...]} and a line feed.
std::string probeOutputLine(const std::vector<std::int64_t>& delays);

}  // namespace zelmor::bridge
