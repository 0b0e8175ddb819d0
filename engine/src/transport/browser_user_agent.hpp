#pragma once

namespace zelmor::engine {

// The user agent the HTTP transports (gRPC, XHTTP) send: a current desktop browser's, so that
// their requests look like the browser traffic the servers' fronts expect.
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

}  // namespace zelmor::engine
