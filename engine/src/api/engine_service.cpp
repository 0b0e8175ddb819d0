/*
 * Decodes call envelopes, checks every payload key and type, hands the work to the engine hooks
 * and turns each result or exception into one JSON reply. invoke parses and checks the envelope,
 * builds a Call over its payload and picks the operation by method name. The answer helper wraps
 * that work so no exception escapes. run, stop and test_latency take the service mutex before they
 * touch running_ or the hooks, so a start, a stop and a latency batch never overlap, while payload
 * decoding and configuration parsing happen before the lock is taken.
 */
#include "api/engine_service.hpp"

#include "config/config_parser.hpp"
#include "sharelink/share_link_conversion.hpp"
#include "system/route_error.hpp"

#include "zelmor/engine/engine.hpp"
#include "zelmor/engine/log.hpp"

#include <nlohmann/json.hpp>
#include <zelmor/engine/json_nesting.hpp>

#include <cmath>
#include <initializer_list>
#include <stdexcept>

namespace zelmor::engine::api {

namespace {

using nlohmann::json;

// Compared with the envelope's apiVersion as an integer, so 3.0 written as a floating-point number
// is refused as well.
constexpr int kApiVersion = 3;
// Upper bound of "payload.configs"; the refusal text in test_latency writes the 5 out by hand, so
// both change together.
constexpr std::size_t kMaxLatencyConfigs = 5;
// A batch that waits longer than this is a caller's mistake, not a slow network.
constexpr double kMaxLatencyTimeoutSeconds = 600;

// A refusal with a text for the reply's "error" and, for a failed start, its run_failure code.
class CallError : public std::runtime_error {
 public:
  // An empty code means the reply gets no "code" key, because failure_reply adds it only when the
  // code is non-empty.
  explicit CallError(const std::string& what, std::string_view code = {})
      : std::runtime_error(what), code_(code) {}
  std::string_view code() const { return code_; }

 private:
  std::string_view code_;
};

std::string dump(const json& value) {
  // Texts from outside (hook errors, response bodies) may hold invalid UTF-8; the reply must
  // still be valid JSON.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string success_reply(json data) {
  return dump(json{{"success", true}, {"data", std::move(data)}, {"error", ""}});
}

std::string failure_reply(std::string_view error, std::string_view code = {}) {
  json reply{{"success", false}, {"data", nullptr}, {"error", error}};
  // Only failed starts pass a code, so every other failure answers with just the three keys.
  if (!code.empty()) reply[std::string(run_failure::kCodeKey)] = code;
  return dump(reply);
}

// Refuses keys outside `allowed`, naming the key path like the configuration parser does.
void require_only(const json& object, std::string_view path,
                  std::initializer_list<std::string_view> allowed) {
  // The first unknown key, in the object's iteration order, names the refusal, e.g. "unknown key
  // \"payload.extra\"".
  for (const auto& [key, unused] : object.items()) {
    bool known = false;
    for (auto name : allowed) known = known || key == name;
    if (!known) throw CallError("unknown key \"" + std::string(path) + "." + key + "\"");
  }
}

// Returns a reference into `object`, so the result is valid only as long as the parsed envelope
// is.
const json& member(const json& object, std::string_view path, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) {
    throw CallError("\"" + std::string(path) + "." + std::string(key) + "\" is required");
  }
  return *it;
}

const std::string& string_member(const json& object, std::string_view path, std::string_view key) {
  const auto& value = member(object, path, key);
  if (!value.is_string()) {
    throw CallError("\"" + std::string(path) + "." + std::string(key) + "\" must be a string");
  }
  return value.get_ref<const std::string&>();
}

// Both addresses of a latency request go through parse_http_url; text it refuses, such as an ftp
// address, becomes a refusal that names the key.
HttpUrl url_member(const json& object, std::string_view key) {
  const auto url = parse_http_url(string_member(object, "payload", key));
  if (!url)
    throw CallError("\"payload." + std::string(key) + "\" must be an http or https address");
  return *url;
}

}  // namespace

// One decoded request and the work it asks for.
class EngineService::Call {
 public:
  Call(EngineService& service, const json& payload) : service_(service), payload_(payload) {}

  json convert_share_link() {
    require_only(payload_, "payload", {"text"});
    return convert(string_member(payload_, "payload", "text"));
  }

  template <typename Link>
  static json convert(const Link& link) {
    try {
      return sharelink::convert_share_link(link);
    } catch (const sharelink::LinkError& error) {
      throw CallError(error.what());
    }
  }

  json run() {
    require_only(payload_, "payload", {kConfigKey});
    // Parsed before the lock is taken, so a malformed configuration is refused without waiting for
    // a start or stop in progress.
    auto config = parse(string_member(payload_, "payload", kConfigKey), "configuration");

    std::lock_guard lock(service_.mutex_);
    if (service_.running_) throw CallError("engine is already running");
    if (!service_.hooks_.start) throw CallError("tunnel inbound is not available on this build");
    std::unique_ptr<RunningInstance> instance;
    try {
      instance = service_.hooks_.start(std::move(config));
    } catch (const std::exception& error) {
      log::failure(log::Level::error, "engine", "start failed", error);
      // The hook's text becomes the reply's "error", and run_failure_code derives the reply's
      // "code" from the caught exception.
      throw CallError(error.what(), system::run_failure_code(error));
    }
    // A hook that returns no instance without throwing still counts as a failed start; running_
    // stays empty, so a later run may try again.
    if (!instance) throw CallError("engine did not start", run_failure::kStartFailed);
    // Stored only after a successful start; from here on a second run and any latency test are
    // refused until stop.
    service_.running_ = std::move(instance);
    return nullptr;
  }

  json stop() {
    require_only(payload_, "payload", {});
    std::lock_guard lock(service_.mutex_);
    // Taken out first: even when stopping throws, the instance is gone afterwards and its
    // destructor removes what is left.
    auto instance = std::move(service_.running_);
    // With no engine running, stop is no error and answers null as well.
    if (instance) instance->stop();
    return nullptr;
  }

  json test_latency() {
    require_only(payload_, "payload", {"configs", "timeout", "url", "locationUrl"});
    LatencyRequest request;

    const auto& configs = member(payload_, "payload", "configs");
    // A non-array, an empty list or more than five entries is refused before any configuration is
    // parsed.
    if (!configs.is_array() || configs.empty() || configs.size() > kMaxLatencyConfigs) {
      throw CallError("\"payload.configs\" must be a list of 1 to 5 entries");
    }
    for (std::size_t i = 0; i < configs.size(); ++i) {
      const auto path = "payload.configs[" + std::to_string(i) + "]";
      const auto& entry = configs[i];
      if (!entry.is_object()) throw CallError("\"" + path + "\" must be an object");
      require_only(entry, path, {kConfigKey, "outboundTag"});
      // Each entry is parsed on its own, and a refusal names its index, e.g.
      // "payload.configs[1].config: " followed by the parser's text.
      LatencyTarget target{parse(string_member(entry, path, kConfigKey), path + ".config"),
                           string_member(entry, path, "outboundTag")};
      // Checked here so the tester never receives a tag that its configuration lacks.
      if (target.config.find_outbound(target.outbound_tag) == nullptr) {
        throw CallError("\"" + path + ".outboundTag\" names no outbound of its configuration");
      }
      request.targets.push_back(std::move(target));
    }

    const auto& timeout = member(payload_, "payload", "timeout");
    // Written as !(t > 0) so that any value not comparing above zero fails, together with zero,
    // negatives and anything above 600.
    if (!timeout.is_number() || !(timeout.get<double>() > 0) ||
        timeout.get<double>() > kMaxLatencyTimeoutSeconds) {
      throw CallError("\"payload.timeout\" must be a number of seconds in (0, 600]");
    }
    // Seconds become rounded whole milliseconds with a floor of 1: 2.5 gives 2500 ms, and 0.0004
    // rounds to 0 and is raised to 1 ms.
    request.timeout = std::chrono::milliseconds(
        std::max<std::int64_t>(1, std::llround(timeout.get<double>() * 1000)));
    request.url = url_member(payload_, "url");
    request.location_url = url_member(payload_, "locationUrl");

    // The batch runs under the lock, so a run or stop that arrives meanwhile waits until every
    // target has been measured.
    std::lock_guard lock(service_.mutex_);
    if (service_.running_) throw CallError("latency test cannot run while the engine is running");
    if (!service_.hooks_.test_latency)
      throw CallError("latency test is not available on this build");
    const auto results = service_.hooks_.test_latency(request);
    // A hook that answers with the wrong count is a failure, rather than having its results paired
    // with the wrong targets.
    if (results.size() != request.targets.size()) {
      throw CallError("latency test returned " + std::to_string(results.size()) + " results for " +
                      std::to_string(request.targets.size()) + " configurations");
    }
    json list = json::array();
    for (const auto& result : results) {
      list.push_back(
          {{"success", result.success},
           {"delay", result.delay_ms},
           {"locationJson", result.location_json ? json(*result.location_json) : json()}});
    }
    return {{"results", std::move(list)}};
  }

 private:
  // A ConfigError becomes a refusal prefixed with where the text came from, "configuration" for
  // run or the entry's path for testLatency; other exceptions pass through unchanged.
  static config::Config parse(const std::string& text, const std::string& what) {
    try {
      return config::parse_config(text);
    } catch (const config::ConfigError& error) {
      throw CallError(what + ": " + error.what());
    }
  }

  EngineService& service_;
  const json& payload_;
};

EngineService::EngineService(EngineHooks hooks) : hooks_(std::move(hooks)) {}

EngineService::~EngineService() {
  // The process is ending: whatever runs must not leave routes or DNS behind.
  try {
    if (running_) running_->stop();
  } catch (const std::exception& error) {
    // The instance's destructor below still removes what it can.
    log::failure(log::Level::error, "engine", "stopping at exit failed", error);
  } catch (...) {
  }
}

namespace {

// Runs `work` and turns its result or its exception into a reply. Never throws.
template <typename Work>
std::string answer(Work&& work) {
  // Refusals keep their code and any other std::exception becomes a failure without one; if
  // building either reply throws in turn, the fixed text at the end is the answer.
  try {
    return success_reply(work());
  } catch (const CallError& error) {
    try {
      return failure_reply(error.what(), error.code());
    } catch (...) {
    }
  } catch (const std::exception& error) {
    try {
      return failure_reply(error.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return R"({"success":false,"data":null,"error":"internal error"})";
}

}  // namespace

std::string EngineService::invoke(std::string_view request) {
  return answer([&]() -> json {
    // Runs before parsing, because the parser and later copies recurse once per level; a request
    // nested deeper than kMaxJsonNesting is refused unparsed.
    if (!json_nesting_within(request)) throw CallError("request nests too deeply");
    json envelope;
    try {
      envelope = json::parse(request);
    } catch (const json::exception&) {
      throw CallError("request is not valid JSON");
    }
    if (!envelope.is_object()) throw CallError("request must be a JSON object");
    // Unknown envelope keys are refused before any member is read, so a misspelled key fails
    // instead of being ignored.
    require_only(envelope, "request", {"apiVersion", "method", "payload"});

    const auto& api_version = member(envelope, "request", "apiVersion");
    if (!api_version.is_number_integer() || api_version.get<std::int64_t>() != kApiVersion) {
      throw CallError("unsupported apiVersion (this engine speaks 3)");
    }
    const auto& method = string_member(envelope, "request", "method");
    const auto& payload = member(envelope, "request", "payload");
    if (!payload.is_object()) throw CallError("\"request.payload\" must be an object");

    // The Call holds references to this service and to the payload inside `envelope`, so it must
    // not outlive this lambda.
    Call call(*this, payload);
    if (method == "convertShareLink") return call.convert_share_link();
    if (method == "run") return call.run();
    if (method == "stop") return call.stop();
    if (method == "testLatency") return call.test_latency();
    // Method names are compared exactly, letter case included.
    throw CallError("unknown method \"" + method + "\"");
  });
}

std::string EngineService::convert_share_link(const ShareLink& link) {
  // Uses no service state, so it takes no lock and can run alongside run or stop.
  return answer([&] { return Call::convert(link); });
}

}  // namespace zelmor::engine::api
