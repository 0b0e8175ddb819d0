#pragma once

#include "api/engine_hooks.hpp"
#include "config/config.hpp"
#include "net/outbound.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zelmor::engine::runtime {

// One running engine: its own io_context on its own thread, the tunnel adapter with its
// addresses, routes and DNS, the outbounds and the router. The constructor returns once the
// adapter and routes are in place, or throws with the system's error text after removing
// whatever it had added; stop() (and the destructor) closes every connection and removes
// everything again. The adapter is tied to the process, so a killed process leaves nothing.
class EngineInstance final : public api::RunningInstance {
 public:
  struct Options {
    std::chrono::milliseconds tcp_idle{std::chrono::minutes(5)};
    // Builds the DNS answerer for "dns" outbounds; empty: one is built from the "dns" section
    // (DNS over HTTPS, its connections routed by the section's tag).
    std::function<std::shared_ptr<Outbound>(const std::string& tag)> make_dns;
    // Segmentation and checksum offload on the adapter where the system has them (see
    // tun::PacketDevice); off, packets cross one at a time, as on systems without.
    bool adapter_offload = true;
  };

  EngineInstance(config::Config config, Options options);
  explicit EngineInstance(config::Config config) : EngineInstance(std::move(config), Options{}) {}
  ~EngineInstance() override;
  EngineInstance(const EngineInstance&) = delete;
  EngineInstance& operator=(const EngineInstance&) = delete;

  void stop() override;

  // The adapter's interface name, and the physical interface the engine's own sockets use.
  const std::string& adapter_name() const;
  const std::string& outbound_interface() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// The "run" hook of the call entry.
std::unique_ptr<api::RunningInstance> start_engine(config::Config config);

}  // namespace zelmor::engine::runtime
