#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine_call.hpp"
#include "json_keys.hpp"

namespace zelmor::bridge::testing {

// An engine call entry for tests: each operation answers through a handler of the test (a
// success with null data when none is set) and every request is recorded.
class FakeEngine {
 public:
  struct Call {
    std::string method;
    Json payload;
  };
  using Handler = std::function<std::string(const Json& payload)>;

  void on(std::string method, Handler handler) {
    handlers_[std::move(method)] = std::move(handler);
  }

  EngineEntry entry() {
    return [this](std::string_view request) { return answer(request); };
  }

  // The link conversion, recorded and answered as a "convertShareLink" call whose payload is
  // what the parsed link holds: {"host", "port", "query": {key: value}}.
  LinkConverter converter() {
    return [this](const ShareLink& link) {
      Json query = Json::object();
      for (const auto& parameter : link.query) query[parameter.key] = parameter.value;
      return respond("convertShareLink",
                     Json{{"host", link.host}, {"port", link.port.value_or("")}, {"query", query}});
    };
  }

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& call : calls_) out.push_back(call.method);
    return out;
  }

  static std::string success(const Json& data) {
    return Json{{"success", true}, {"data", data}, {"error", ""}}.dump();
  }
  static std::string failure(std::string_view error) {
    return Json{{"success", false}, {"data", nullptr}, {"error", error}}.dump();
  }
  // A failed "run" with the engine's typed cause.
  static std::string runFailure(std::string_view error, std::string_view code) {
    return Json{{"success", false}, {"data", nullptr}, {"error", error}, {"code", code}}.dump();
  }

  // A conversion result of one outbound with the given stream settings.
  static Json vlessOutbound(const Json& streamSettings) {
    return Json{{"protocol", "vless"},
                {"settings",
                 {{"address", "example.test"},
                  {"port", 443},
                  {"id", "5c8ed3a4-2f0e-4d0b-9b0e-3a9d2c1b7e11"}}},
                {"streamSettings", streamSettings}};
  }
  static Json tlsStream() {
    return Json{{"network", "tcp"},
                {"security", "tls"},
                {"tlsSettings", {{"serverName", "example.test"}, {"allowInsecure", false}}}};
  }

 private:
  std::string answer(std::string_view request) {
    const auto envelope = Json::parse(request);
    return respond(envelope.at("method").get<std::string>(), envelope.at("payload"));
  }

  std::string respond(const std::string& method, const Json& payload) {
    calls_.push_back({method, payload});
    const auto handler = handlers_.find(method);
    if (handler == handlers_.end()) return success(nullptr);
    return handler->second(payload);
  }

  std::map<std::string, Handler> handlers_;
  std::vector<Call> calls_;
};

// A fake engine whose conversion turns every link into one TLS outbound.
inline void convertToTls(FakeEngine& engine) {
  engine.on("convertShareLink", [](const Json&) {
    return FakeEngine::success(
        Json{{"outbounds", Json::array({FakeEngine::vlessOutbound(FakeEngine::tlsStream())})}});
  });
}

}  // namespace zelmor::bridge::testing
