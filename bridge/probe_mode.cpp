/*
 * Measures how fast each profile reaches an outside check page, and requires the reply to prove it
 * came from that page. decodeProbeInput reads the request; probesWithKind builds one engine
 * configuration per payload and hands the ones that build to probeBatch, which makes one engine
 * latency call and passes each reply item through decodeResult and acceptedProbe; probeOutputLine
 * writes the delays back. Every payload starts at -1 and keeps it unless its probe is accepted, so
 * a failed build, an engine error and a refused body all look the same in the output.
 */
#include "probe_mode.hpp"

#include <algorithm>

namespace zelmor::bridge {
namespace {

// Below every delay acceptedProbe lets through, since those are 0 or more.
constexpr std::int64_t kFailedDelay = -1;
// The engine reports a failed probe with a delay of at least this.
constexpr std::int64_t kEngineFailureDelay = 10000;

// An empty or all-blank text gives an empty view, because find_first_not_of returns npos;
// otherwise the inclusive slice from first to last non-blank, e.g. "  ok\n" gives first 2, last 3,
// length 2, "ok".
std::string_view trimmed(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

// Splits on line feeds and drops one trailing carriage return per line; at least one line always
// comes back, so "" gives one empty line and "a\n" gives "a" and "".
std::vector<std::string_view> lines(std::string_view body) {
  std::vector<std::string_view> out;
  while (true) {
    const auto feed = body.find('\n');
    auto line = body.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (feed == std::string_view::npos) return out;
    body.remove_prefix(feed + 1);
  }
}

// The prefix is matched case-sensitively and must be followed by something, so a bare "ip=" line
// does not count.
bool hasValueLine(const std::vector<std::string_view>& bodyLines, std::string_view prefix) {
  return std::any_of(bodyLines.begin(), bodyLines.end(), [prefix](std::string_view line) {
    return line.starts_with(prefix) && line.size() > prefix.size();
  });
}

struct ProbeResult {
  bool success = false;
  std::int64_t delay = 0;
  std::optional<std::string> body;
};

// success and delay are required; locationJson is found in any letter case, and absent or null
// both leave body empty, which acceptedProbe then refuses. A non-string body makes the item
// undecodable, which fails the whole batch.
std::optional<ProbeResult> decodeResult(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  ProbeResult result;
  if (!readBool(item, "success", result.success) || !readInt64(item, "delay", result.delay)) {
    return std::nullopt;
  }
  if (const auto* body = memberIgnoringCase(item, "locationJson"); body && !body->is_null()) {
    if (!body->is_string()) return std::nullopt;
    result.body = body->get<std::string>();
  }
  return result;
}

}  // namespace

std::optional<ProbeEndpoint> probeEndpoint(std::int64_t kind) {
  switch (kind) {
    case 0:
      return ProbeEndpoint{std::chrono::seconds(5), kCaptivePortalCheckUrl};
    case 1:
      return ProbeEndpoint{std::chrono::seconds(8), kSearchRobotsCheckUrl};
    case 2:
      return ProbeEndpoint{std::chrono::seconds(5), kCdnTraceCheckUrl};
    default:
      return std::nullopt;
  }
}

bool acceptedProbe(bool success, std::int64_t delay, const std::optional<std::string>& body,
                   std::int64_t kind) {
  // A delay of 10000 or more is refused even when success is true, since that is how the engine
  // reports a failed probe.
  if (!success || delay < 0 || delay >= kEngineFailureDelay || !body) return false;
  const std::string_view text = trimmed(*body, kWhiteSpace);
  switch (kind) {
    case 0:
      // Exact and case-sensitive after trimming, so "Success" fails.
      return text == "success";
    case 1: {
      const auto bodyLines = lines(text);
      return std::any_of(bodyLines.begin(), bodyLines.end(), [](std::string_view line) {
        // min turns npos for an all-blank line into its size, giving an empty rest; "  User-Agent:
        // *" passes because the match ignores case.
        const auto start = std::min(line.find_first_not_of(" \t"), line.size());
        return lowerAscii(line.substr(start)).starts_with("user-agent:");
      });
    }
    case 2: {
      const auto bodyLines = lines(text);
      // Both lines may sit anywhere in the body, in either order.
      return hasValueLine(bodyLines, "ip=") && hasValueLine(bodyLines, "colo=");
    }
    default:
      return false;
  }
}

Result<std::vector<std::int64_t>> probeBatch(const Json& entries, std::int64_t kind,
                                             const EngineEntry& engine) {
  const auto endpoint = probeEndpoint(kind);
  if (!endpoint) return Failure{"PROBE_KIND_UNSUPPORTED"};
  // url and locationUrl are the same address, so the timed request and the checked body come from
  // one page.
  auto reply = invoke(engine, operations::kTestLatency,
                      Json{{"configs", entries},
                           {"timeout", endpoint->timeout.count()},
                           {"url", endpoint->url},
                           {"locationUrl", endpoint->url}});
  if (!reply) return Failure{reply.error()};
  const auto* results = memberIgnoringCase(*reply, "results");
  if (results == nullptr || !results->is_array()) return Failure{"PROBE_RESULT_INVALID"};
  // Delays are matched to entries by index, which only holds when the counts agree.
  if (results->size() != entries.size()) return Failure{"probe result count mismatch"};

  std::vector<std::int64_t> delays;
  for (const auto& item : *results) {
    const auto result = decodeResult(item);
    if (!result) return Failure{"PROBE_RESULT_INVALID"};
    delays.push_back(acceptedProbe(result->success, result->delay, result->body, kind)
                         ? result->delay
                         : kFailedDelay);
  }
  return delays;
}

std::vector<std::int64_t> probesWithKind(const std::vector<std::string>& payloads,
                                         std::int64_t kind, const ConfigurationSources& sources) {
  std::vector<std::int64_t> delays(payloads.size(), kFailedDelay);
  // Too many payloads or an unknown kind returns all -1 without calling the engine.
  if (payloads.size() > kMaxProbePayloads || !probeEndpoint(kind)) return delays;

  Json entries = Json::array();
  std::vector<std::size_t> positions;
  // positions[k] is the payload index of entries[k]; with payloads 0, 1, 2 and payload 1 failing
  // to build, positions is {0, 2}.
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    auto config = configuration(payloads[i], ConfigurationMode::probe, sources);
    if (!config) continue;
    entries.push_back(Json{{kEngineConfigKey, std::move(*config)}, {"outboundTag", "proxy"}});
    positions.push_back(i);
  }
  if (positions.empty()) return delays;

  if (auto batch = probeBatch(entries, kind, sources.engine)) {
    for (std::size_t k = 0; k < positions.size(); ++k) delays[positions[k]] = (*batch)[k];
    return delays;
  }
  // One entry the engine cannot load fails the whole batch; alone, the others still count.
  for (std::size_t k = 0; k < positions.size(); ++k) {
    // A single entry that still fails keeps its -1.
    if (auto single = probeBatch(Json::array({entries[k]}), kind, sources.engine)) {
      delays[positions[k]] = single->front();
    }
  }
  return delays;
}

std::optional<ProbeInput> decodeProbeInput(std::string_view bytes) {
  // Bytes past the limit are cut off before parsing, so an input longer than the limit usually
  // fails to parse.
  bytes = bytes.substr(0, kProbeInputLimit);
  const auto parsed = parseFirstValue(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  ProbeInput input;
  if (!readInt64(object, "proof_kind", input.proofKind)) return std::nullopt;
  // payloads may be absent or null, giving an empty list; proof_kind is required but not
  // range-checked here, since probesWithKind turns an unknown kind into all -1.
  if (const auto* payloads = memberIgnoringCase(object, "payloads");
      payloads && !payloads->is_null()) {
    if (!payloads->is_array() || payloads->size() > kMaxProbePayloads) return std::nullopt;
    for (const auto& payload : *payloads) {
      if (!payload.is_string()) return std::nullopt;
      input.payloads.push_back(payload.get<std::string>());
    }
  }
  return input;
}

std::string probeOutputLine(const std::vector<std::int64_t>& delays) {
  return Json{{"delays", delays}}.dump() + "\n";
}

}  // namespace zelmor::bridge
