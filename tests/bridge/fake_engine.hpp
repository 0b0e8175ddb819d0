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
    const std::string method = envelope.at("method").get<std::string>();
    calls_.push_back({method, envelope.at("payload")});
    const auto handler = handlers_.find(method);
    if (handler == handlers_.end()) return success(nullptr);
    return handler->second(envelope.at("payload"));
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
