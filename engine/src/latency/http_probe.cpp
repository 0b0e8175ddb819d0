/*
 * Sends one HTTP/1.1 GET through an outbound, with TLS when the URL is https, and returns the
 * status and, within a limit, the body. Each probe opens its own stream, asks the server to close
 * it, and closes it itself through CloseOnExit however the coroutine ends. Beast reads and writes
 * through a StreamAdapter over the ByteStream.
 */
#include "latency/http_probe.hpp"

#include "transport/stream_adapter.hpp"
#include "transport/tls_stream.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace zelmor::engine {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Closes the stream whichever way the request ends, so a cancelled probe leaves no socket.
struct CloseOnExit {
  ByteStream& stream;
  ~CloseOnExit() { stream.close(); }
};

// A host that parses as an IP literal becomes an address, so the outbound gets no name to resolve;
// anything else goes as a domain.
Destination destination_of(const api::HttpUrl& url) {
  Destination to;
  boost::system::error_code error;
  const auto literal = asio::ip::make_address(url.host, error);
  if (error) {
    to.host = url.host;
  } else {
    to.host = literal;
  }
  to.port = url.port;
  return to;
}

}  // namespace

asio::awaitable<HttpAnswer> http_get(Outbound& outbound, const api::HttpUrl& url,
                                     const TlsContext& tls, std::size_t body_limit) {
  // Arguments of a co_await stay named: g++ 12 mishandles temporaries with destructors there.
  const Destination destination = destination_of(url);
  std::unique_ptr<ByteStream> stream = co_await outbound.connect(destination);
  if (url.https) {
    TlsOptions options;
    options.server_name = url.host;
    options.alpn = {"http/1.1"};
    stream = co_await TlsStream::connect(std::move(stream), tls, options);
  }
  // Placed after the TLS wrap, so it refers to the stream that is finally used rather than the one
  // that was moved from.
  CloseOnExit closer{*stream};
  StreamAdapter adapter(*stream);

  http::request<http::empty_body> request(http::verb::get, url.target, 11);
  request.set(http::field::host, url.authority());
  request.set(http::field::user_agent, "Mozilla/5.0");
  request.set(http::field::accept, "*/*");
  request.set(http::field::connection, "close");
  co_await http::async_write(adapter, request, asio::use_awaitable);

  boost::beast::flat_buffer buffer;
  HttpAnswer answer;
  // A zero limit reads only the status line and headers and never reads the body.
  if (body_limit == 0) {
    http::response_parser<http::empty_body> parser;
    co_await http::async_read_header(adapter, buffer, parser, asio::use_awaitable);
    answer.status = parser.get().result_int();
    co_return answer;
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_limit);
  co_await http::async_read_header(adapter, buffer, parser, asio::use_awaitable);
  answer.status = parser.get().result_int();
  boost::system::error_code error;
  // Errors while reading the body, the body limit included, are caught rather than thrown, so the
  // status already read is still returned.
  co_await http::async_read(adapter, buffer, parser,
                            asio::redirect_error(asio::use_awaitable, error));
  // A body over the limit is not reported at all: a cut one would be misread.
  if (!error) answer.body = std::move(parser.get().body());
  co_return answer;
}

}  // namespace zelmor::engine
