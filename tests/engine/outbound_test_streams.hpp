#pragma once

#include "net/byte_stream.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace zelmor::test {

// A ByteStream below the layer under test: records every write as one entry and serves reads
// from scripted chunks, one chunk (or its front part) per read; after the script it ends.
class ScriptedStream final : public engine::ByteStream {
 public:
  ScriptedStream(boost::asio::any_io_executor executor, std::deque<std::string> reads = {})
      : executor_(std::move(executor)), reads_(std::move(reads)) {}

  boost::asio::any_io_executor get_executor() override { return executor_; }

  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override {
    if (reads_.empty()) throw boost::system::system_error(boost::asio::error::eof);
    std::string& chunk = reads_.front();
    const std::size_t count = std::min(buffer.size(), chunk.size());
    std::memcpy(buffer.data(), chunk.data(), count);
    chunk.erase(0, count);
    if (chunk.empty()) reads_.pop_front();
    co_return count;
  }

  boost::asio::awaitable<void> write(std::span<const std::byte> data) override {
    writes_->emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
    co_return;
  }

  boost::asio::awaitable<void> shutdown_write() override {
    *shut_down_ = true;
    co_return;
  }
  void close() override { reads_.clear(); }

  // Shared views that stay valid after the stream moved into the layer under test.
  std::shared_ptr<std::vector<std::string>> writes() const { return writes_; }
  std::shared_ptr<bool> shut_down() const { return shut_down_; }

 private:
  boost::asio::any_io_executor executor_;
  std::deque<std::string> reads_;
  std::shared_ptr<std::vector<std::string>> writes_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<bool> shut_down_ = std::make_shared<bool>(false);
};

}  // namespace zelmor::test
