#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine_call.hpp"
#include "json_keys.hpp"
#include "result.hpp"

namespace zelmor::bridge {

// Longest share link the bridge looks at.
inline constexpr std::size_t kMaxShareLinkBytes = engine::kMaxShareLinkSize;

// Reads a profile's share link once, with the engine's parser: "PROFILE_UNSUPPORTED" when it is
// longer than kMaxShareLinkBytes or does not start with the exact bytes "vless://",
// "PROFILE_INVALID" when it holds a line break or is not a URI. Admission, the fragment rule and
// the engine's conversion all read the one parsed form this returns.
Result<ShareLink> parseProfileLink(std::string_view shareLink);

// Turns a parsed share link into the one encrypted VLESS outbound of the engine, tagged "proxy",
// or refuses it with "PROFILE_UNSUPPORTED", "PROFILE_INVALID", "INSECURE_PROFILE",
// "ENCRYPTION_REQUIRED" or the code of a failed conversion. Insecure query flags are refused
// before the engine sees the link.
Result<Json> outbound(const ShareLink& link, const LinkConverter& converter);

// The same from the link's text: parseProfileLink, then the above.
Result<Json> outbound(std::string_view shareLink, const LinkConverter& converter);

// The one way an unencrypted link is admitted: XHTTP on port 80 with security and encryption
// "none", each stated once.
bool allowsPlainXHTTP(const ShareLink& link);

// False when any member at any depth could switch off certificate checks, name a local file or
// key log, set socket options or chain another proxy.
bool safeSettings(const Json& value);

// True for query keys that switch certificate checks off ("allow_Insecure", "skipCertVerify").
bool isInsecureFlagKey(std::string_view key);

// The link's optional "fragment" setting, {"length", "interval", "packets"} as written, or
// "PROFILE_INVALID" when it is present but not within the accepted ranges.
Result<std::optional<Json>> legacyFragment(const ShareLink& link);

}  // namespace zelmor::bridge
