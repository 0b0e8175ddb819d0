#pragma once

#include "net/byte_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>
#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelmor::test {

namespace asio = boost::asio;

// Runs `task` on `context` to its end and returns its value or rethrows its exception. The run
// is bounded, so a hang fails the test instead of stalling the suite.
template <typename T>
T run_task(asio::io_context& context, asio::awaitable<T> task,
           std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::optional<T> value;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T result) {
    failure = e;
    if (!e) value = std::move(result);
    done = true;
  });
  context.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    context.run_one_for(std::chrono::milliseconds(100));
  }
  if (!done) throw std::runtime_error("test task did not finish in time");
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

inline void run_void(asio::io_context& context, asio::awaitable<void> task,
                     std::chrono::seconds limit = std::chrono::seconds(20)) {
  run_task(
      context,
      [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
        co_await std::move(inner);
        co_return true;
      }(std::move(task)),
      limit);
}

inline std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

inline std::string text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Bytes as lower-case hex digits, for comparing wire formats with a readable expectation.
inline std::string hex_text(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    const auto value = std::to_integer<unsigned>(b);
    text += kDigits[value >> 4];
    text += kDigits[value & 15];
  }
  return text;
}

// Reads from `stream` until `size` bytes came or the stream ended.
inline asio::awaitable<std::string> read_exactly(engine::ByteStream& stream, std::size_t size) {
  std::string text;
  std::array<std::byte, 4096> buffer{};
  while (text.size() < size) {
    const std::size_t count = co_await stream.read_some(
        std::span<std::byte>(buffer.data(), std::min(buffer.size(), size - text.size())));
    text += text_of(std::span<const std::byte>(buffer.data(), count));
  }
  co_return text;
}

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelmor-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A listening socket on 127.0.0.1 with a port the kernel picked.
inline asio::ip::tcp::acceptor loopback_acceptor(asio::io_context& context) {
  return asio::ip::tcp::acceptor(context,
                                 asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
}

// Accepts connections and echoes every byte back until the peer ends its side.
inline asio::awaitable<void> echo_server(asio::ip::tcp::acceptor& acceptor) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(
        acceptor.get_executor(),
        [](asio::ip::tcp::socket peer) -> asio::awaitable<void> {
          std::array<char, 4096> buffer{};
          try {
            for (;;) {
              const auto count =
                  co_await peer.async_read_some(asio::buffer(buffer), asio::use_awaitable);
              co_await asio::async_write(peer, asio::buffer(buffer.data(), count),
                                         asio::use_awaitable);
            }
          } catch (const std::exception&) {
          }
        }(std::move(socket)),
        asio::detached);
  }
}

}  // namespace zelmor::test
