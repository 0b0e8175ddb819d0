#pragma once

#include "sharelink/vless_link.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace zelmor::engine::sharelink {

// Converts a `vless://` share link into {"outbounds": [<one outbound>]} in the engine's
// configuration schema. The result always loads with `config::parse_config`; anything the
// engine could not run is refused with LinkError instead. The label and the "fragment"
// parameter are not part of the outbound (the bridge reads the fragment setting itself).
nlohmann::json convert_share_link(const ShareLink& link);

// The same from the link's text; a text that does not parse is refused with LinkError.
nlohmann::json convert_share_link(std::string_view link);

}  // namespace zelmor::engine::sharelink
