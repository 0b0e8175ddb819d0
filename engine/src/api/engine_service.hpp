#pragma once

#include "api/engine_hooks.hpp"

#include "zelmor/engine/share_link.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zelmor::engine::api {

// Answers call envelopes: decodes {"apiVersion": 3, "method", "payload"}, validates the payload,
// dispatches and always answers {"success", "data", "error"}. It owns the one running engine
// instance; operations that touch it are serialised, so a "stop" waits for a "run" in progress.
class EngineService {
 public:
  explicit EngineService(EngineHooks hooks);
  ~EngineService();
  EngineService(const EngineService&) = delete;
  EngineService& operator=(const EngineService&) = delete;

  // Never throws.
  std::string invoke(std::string_view request);

  // The "convertShareLink" answer for a link parsed already. Never throws.
  static std::string convert_share_link(const ShareLink& link);

 private:
  class Call;

  EngineHooks hooks_;
  std::mutex mutex_;
  std::unique_ptr<RunningInstance> running_;
};

}  // namespace zelmor::engine::api
