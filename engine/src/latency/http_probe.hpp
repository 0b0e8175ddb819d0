#pragma once

#include "api/http_url.hpp"
#include "net/outbound.hpp"
#include "transport/tls_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace zelmor::engine {

struct HttpAnswer {
  unsigned status = 0;
  // The body when it was asked for and fitted the limit; otherwise nothing.
  std::optional<std::string> body;
};

// One HTTP/1.1 GET of `url` through `outbound` (TLS with verification for https), with
// "Connection: close". With `body_limit` 0 only the answer head is read; otherwise the body is
// read too and kept when it has at most `body_limit` bytes. Throws on connection, TLS and
// protocol errors; deadlines are the caller's (cancel the coroutine).
boost::asio::awaitable<HttpAnswer> http_get(Outbound& outbound, const api::HttpUrl& url,
                                            const TlsContext& tls, std::size_t body_limit);

}  // namespace zelmor::engine
