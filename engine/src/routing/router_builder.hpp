#pragma once

#include "config/config.hpp"
#include "routing/router.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace zelmor::engine::routing {

// Compiles a configuration's "routing" section into a Router whose default is the first
// outbound. "ext:FILE:LIST" conditions are read from `assets_dir` (each file once). Every
// matcher is the hybrid one, so "domainMatcher" changes nothing. Throws config::ConfigError
// naming the rule when a list file is missing, damaged or lacks the list.
Router build_router(const config::Config& config);
Router build_router(const std::optional<config::RoutingConfig>& routing,
                    std::string default_outbound,
                    const std::optional<std::filesystem::path>& assets_dir);

}  // namespace zelmor::engine::routing
