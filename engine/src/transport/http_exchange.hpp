#pragma once

#include "net/byte_stream.hpp"
#include "transport/http2_connection.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelmor::engine {

// One HTTP request and its response, over HTTP/1.1 or HTTP/2: write() and shutdown_write()
// send a streaming request body, read_some() returns the response body and ends with eof.
class HttpExchange : public ByteStream {
 public:
  // Waits for the response head and returns its status code.
  virtual boost::asio::awaitable<int> status() = 0;
};

struct HttpRequestSpec {
  std::string method;
  std::string target;                // path and query
  std::vector<Http2Header> headers;  // besides Host / :authority, lower-case names
  // The whole body, sent with its length; none: the body streams through the exchange (or
  // there is none for GET).
  std::optional<std::vector<std::byte>> body;
};

// Sends HTTP requests to one server: over an HTTP/2 connection, or over HTTP/1.1 connections
// that `connect` opens (a finished exchange's connection is reused for the next request).
class HttpRequester {
 public:
  virtual ~HttpRequester() = default;
  virtual boost::asio::awaitable<std::unique_ptr<HttpExchange>> send(HttpRequestSpec spec) = 0;
};

using StreamOpener = std::function<boost::asio::awaitable<std::unique_ptr<ByteStream>>()>;

std::unique_ptr<HttpRequester> make_http2_requester(std::shared_ptr<Http2Connection> connection,
                                                    std::string authority, std::string scheme);
// Where each request of a long session goes: the connection the source gives at that moment,
// so that shared connections can be rotated under it.
using Http2Source = std::function<boost::asio::awaitable<std::shared_ptr<Http2Connection>>()>;
std::unique_ptr<HttpRequester> make_http2_requester(Http2Source source, std::string authority,
                                                    std::string scheme);
std::unique_ptr<HttpRequester> make_http1_requester(StreamOpener connect, std::string host);

}  // namespace zelmor::engine
