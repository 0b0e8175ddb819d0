#pragma once

#include "config/config.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace zelmor::engine::config {

// A configuration that cannot be used. The text names the key path, e.g.
//   unknown key "outbounds[0].streamSettings.foo"
// and never contains configured values (ids, keys and addresses stay out of logs).
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses and validates a whole configuration text. Unknown keys, wrong types, values out of
// range and references to tags that do not exist are refused with ConfigError.
Config parse_config(std::string_view json_text);

}  // namespace zelmor::engine::config
