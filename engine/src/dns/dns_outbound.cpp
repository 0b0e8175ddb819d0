#include "dns/dns_outbound.hpp"
#include "zelmor/engine/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstring>
#include <deque>

namespace zelmor::engine::dns {

namespace asio = boost::asio;

namespace {

// Replies waiting for the client; a full queue makes senders wait (TCP) or drops (UDP).
constexpr std::size_t kQueueDepth = 64;
// Queries of one TCP connection buffered but not yet complete stay below this.
constexpr std::size_t kMaxPending = 2 + 65535;

using ReplyChannel =
    asio::experimental::channel<void(boost::system::error_code, std::vector<std::byte>)>;

// A TCP DNS connection answered locally: written frames are queries, read bytes are framed
// replies. An empty vector in the channel marks the end after shutdown_write.
class DnsStream final : public ByteStream {
 public:
  DnsStream(asio::any_io_executor executor, std::shared_ptr<DnsResolver> resolver)
      : executor_(std::move(executor)),
        resolver_(std::move(resolver)),
        replies_(executor_, kQueueDepth) {}

  asio::any_io_executor get_executor() override { return executor_; }

  asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override {
    while (out_.empty()) {
      if (ended_) throw boost::system::system_error(asio::error::eof);
      std::vector<std::byte> reply = co_await replies_.async_receive(asio::use_awaitable);
      if (reply.empty()) {
        ended_ = true;
        continue;
      }
      out_.insert(out_.end(), reply.begin(), reply.end());
    }
    const std::size_t n = std::min(buffer.size(), out_.size());
    std::copy_n(out_.begin(), n, buffer.begin());
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    co_return n;
  }

  asio::awaitable<void> write(std::span<const std::byte> data) override {
    if (closed_) throw boost::system::system_error(asio::error::operation_aborted);
    in_.insert(in_.end(), data.begin(), data.end());
    while (in_.size() >= 2) {
      const std::size_t size =
          std::to_integer<std::size_t>(in_[0]) << 8 | std::to_integer<std::size_t>(in_[1]);
      if (in_.size() < 2 + size) break;
      std::vector<std::byte> query(in_.begin() + 2,
                                   in_.begin() + 2 + static_cast<std::ptrdiff_t>(size));
      in_.erase(in_.begin(), in_.begin() + 2 + static_cast<std::ptrdiff_t>(size));
      const std::vector<std::byte> reply = co_await resolver_->answer(std::move(query), false);
      // The resolver never makes a reply the 16-bit length cannot frame; one that did would
      // desynchronize the stream, so it ends the connection instead.
      if (reply.empty()) continue;
      if (reply.size() > kMaxMessageSize) {
        throw boost::system::system_error(asio::error::message_size);
      }
      std::vector<std::byte> framed(2 + reply.size());
      framed[0] = std::byte(reply.size() >> 8);
      framed[1] = std::byte(reply.size() & 0xFF);
      std::copy(reply.begin(), reply.end(), framed.begin() + 2);
      co_await replies_.async_send(boost::system::error_code{}, std::move(framed),
                                   asio::use_awaitable);
    }
    if (in_.size() > kMaxPending) throw boost::system::system_error(asio::error::message_size);
  }

  asio::awaitable<void> shutdown_write() override {
    co_await replies_.async_send(boost::system::error_code{}, std::vector<std::byte>{},
                                 asio::use_awaitable);
  }

  void close() override {
    closed_ = true;
    replies_.close();
  }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<DnsResolver> resolver_;
  ReplyChannel replies_;
  std::vector<std::byte> in_;
  std::deque<std::byte> out_;
  bool ended_ = false;
  bool closed_ = false;
};

using DatagramChannel = asio::experimental::channel<void(boost::system::error_code, Datagram)>;

// A UDP DNS flow answered locally: each sent packet is a query, answered by a task of its own so
// that a slow name does not hold up the others.
class DnsDatagramPath final : public DatagramPath {
 public:
  DnsDatagramPath(asio::any_io_executor executor, std::shared_ptr<DnsResolver> resolver)
      : executor_(std::move(executor)),
        resolver_(std::move(resolver)),
        replies_(std::make_shared<DatagramChannel>(executor_, kQueueDepth)) {}
  ~DnsDatagramPath() override { replies_->close(); }

  asio::any_io_executor get_executor() override { return executor_; }

  asio::awaitable<void> send(const Destination& to, std::span<const std::byte> payload) override {
    if (!replies_->is_open()) throw boost::system::system_error(asio::error::operation_aborted);
    asio::co_spawn(
        executor_,
        [resolver = resolver_, replies = replies_, to,
         query = std::vector<std::byte>(payload.begin(),
                                        payload.end())]() mutable -> asio::awaitable<void> {
          try {
            std::vector<std::byte> reply = co_await resolver->answer(std::move(query), true);
            // A full or closed queue drops the reply, as a busy UDP path would.
            if (!reply.empty())
              replies->try_send(boost::system::error_code{}, Datagram{to, std::move(reply)});
          } catch (const std::exception& error) {
            log::failure(log::Level::warning, "dns", "a query went unanswered", error);
          }
        },
        asio::detached);
    co_return;
  }

  asio::awaitable<Datagram> receive() override {
    co_return co_await replies_->async_receive(asio::use_awaitable);
  }

  void close() override { replies_->close(); }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<DnsResolver> resolver_;
  std::shared_ptr<DatagramChannel> replies_;
};

}  // namespace

DnsOutbound::DnsOutbound(std::string tag, std::shared_ptr<DnsResolver> resolver)
    : tag_(std::move(tag)), resolver_(std::move(resolver)) {}

asio::awaitable<std::unique_ptr<ByteStream>> DnsOutbound::connect(const Destination&) {
  co_return std::make_unique<DnsStream>(co_await asio::this_coro::executor, resolver_);
}

asio::awaitable<std::unique_ptr<DatagramPath>> DnsOutbound::open_udp(const Destination&) {
  co_return std::make_unique<DnsDatagramPath>(co_await asio::this_coro::executor, resolver_);
}

}  // namespace zelmor::engine::dns
