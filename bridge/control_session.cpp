#include "control_session.hpp"

#include <charconv>
#include <exception>
#include <tuple>
#include <variant>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "bridge_session.hpp"
#include "control_request.hpp"
#include "error_codes.hpp"

namespace zelmor::bridge {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

Failure ipcInvalid() {
  return Failure{std::string(codes::kIpcInvalid)};
}

// Built outside the coroutines: g++ 12 miscompiles braced JSON literals inside a coroutine body.
std::string helloLine(const std::string& token) {
  return Json{{"token", token}}.dump();
}

// Runs `operation` against a timer; a passed deadline counts as a failure of the operation.
asio::awaitable<std::pair<error_code, std::size_t>> withDeadline(
    asio::awaitable<std::pair<error_code, std::size_t>> operation,
    std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(operation) || timer.async_wait(kTuple));
  if (outcome.index() == 1) co_return std::pair{asio::error::timed_out, std::size_t{0}};
  co_return std::get<0>(std::move(outcome));
}

using Outcome = std::pair<error_code, std::size_t>;

asio::awaitable<Outcome> connectTo(tcp::socket& socket, tcp::endpoint endpoint) {
  auto [error] = co_await socket.async_connect(endpoint, kTuple);
  co_return Outcome{error, 0};
}

asio::awaitable<Outcome> writeAll(tcp::socket& socket, const std::string& bytes) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
  co_return Outcome{error, written};
}

asio::awaitable<Outcome> readUntilLineFeed(tcp::socket& socket, std::string& buffer,
                                           std::size_t maxBytes) {
  auto [error, length] =
      co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, maxBytes), '\n', kTuple);
  co_return Outcome{error, length};
}

asio::awaitable<Outcome> writeLine(tcp::socket& socket, std::string line,
                                   std::chrono::steady_clock::duration limit) {
  line.push_back('\n');
  co_return co_await withDeadline(writeAll(socket, line), limit);
}

// The unread bytes of the connection and whether its end has been seen.
struct LineReader {
  std::string buffer;
  bool ended = false;
};

// Reads the next line into `line` (without its line feed). False at the end of the session: end
// of stream, read error, deadline, or a line longer than the limit.
asio::awaitable<bool> readLine(tcp::socket& socket, LineReader& reader, std::string& line,
                               const SessionLimits& limits) {
  // After the end of the stream there is nothing more to wait for.
  if (reader.ended) co_return false;
  std::string& buffer = reader.buffer;
  // One byte beyond the limit leaves room for the line feed of a line of exactly the limit.
  auto [error, length] = co_await withDeadline(
      readUntilLineFeed(socket, buffer, limits.maxLineBytes + 1), limits.readTimeout);
  if (!error) {
    line.assign(buffer, 0, length - 1);
    buffer.erase(0, length);
    co_return true;
  }
  // The app may close its side right after a last request that has no line feed.
  if (error == asio::error::eof && !buffer.empty() && buffer.size() <= limits.maxLineBytes) {
    line = std::move(buffer);
    buffer.clear();
    reader.ended = true;
    co_return true;
  }
  co_return false;
}

asio::awaitable<std::optional<Failure>> session(tcp::endpoint endpoint, std::string token,
                                                const ConfigurationSources& sources,
                                                const SessionLimits& limits) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [connectError, unused] =
      co_await withDeadline(connectTo(socket, endpoint), limits.connectTimeout);
  if (connectError) co_return Failure{std::string("IPC_CONNECT_FAILED")};

  auto [helloError, helloBytes] = co_await writeLine(socket, helloLine(token), limits.writeTimeout);
  if (helloError) co_return Failure{std::string("IPC_HELLO_FAILED")};

  Bridge bridge(sources);  // stops the engine when this coroutine ends, however it ends
  LineReader reader;
  reader.buffer.reserve(limits.initialLineBuffer);
  std::string line;
  while (co_await readLine(socket, reader, line, limits)) {
    const auto request = decodeRequest(line);
    if (!request) co_return ipcInvalid();
    const Json response = responseFor(request->id, bridge.handle(*request));
    auto [writeError, written] = co_await writeLine(
        socket, response.dump(-1, ' ', false, Json::error_handler_t::replace), limits.writeTimeout);
    if (writeError) break;
  }
  co_return std::nullopt;
}

}  // namespace

std::optional<Failure> serve(std::string_view portText, std::string_view token,
                             const ConfigurationSources& sources, const SessionLimits& limits) {
  unsigned port = 0;
  const auto [end, parseError] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (parseError != std::errc() || end != portText.data() + portText.size() || port < 1024 ||
      port > 65535 || token.size() != 64) {
    return ipcInvalid();
  }

  asio::io_context context(1);
  std::optional<Failure> outcome;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  asio::co_spawn(context, session(endpoint, std::string(token), sources, limits),
                 [&outcome](std::exception_ptr failure, std::optional<Failure> result) {
                   // Anything unexpected ends the session as a failure rather than a crash.
                   outcome = failure ? std::optional<Failure>(Failure{"IPC_FAILED"}) : result;
                 });
  context.run();
  return outcome;
}

}  // namespace zelmor::bridge
