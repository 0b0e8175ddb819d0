#pragma once

#include "config/config.hpp"
#include "net/byte_stream.hpp"

#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <random>

namespace zelmor::engine {

// Splits chosen writes into small pieces sent one by one with a pause between them, so that
// middleboxes that read only whole first packets see no server name. "tlshello" splits the
// first TLS ClientHello record (the bytes after it go out unsplit); a range a-b splits the
// a-th to b-th writes. Piece sizes and pauses are drawn from the configured ranges.
class FragmentingStream final : public ByteStream {
 public:
  FragmentingStream(std::unique_ptr<ByteStream> lower, const config::Fragment& fragment);

  boost::asio::any_io_executor get_executor() override { return lower_->get_executor(); }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override {
    return lower_->read_some(buffer);
  }
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  boost::asio::awaitable<void> shutdown_write() override { return lower_->shutdown_write(); }
  void close() override;

 private:
  boost::asio::awaitable<void> write_in_pieces(std::span<const std::byte> data);
  std::int64_t draw(const config::IntRange& range);

  std::unique_ptr<ByteStream> lower_;
  config::Fragment fragment_;
  boost::asio::steady_timer pause_;
  std::minstd_rand random_;
  std::int64_t writes_ = 0;
  bool hello_seen_ = false;
};

}  // namespace zelmor::engine
