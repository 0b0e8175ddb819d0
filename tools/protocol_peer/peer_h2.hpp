#pragma once

#include "tools/protocol_peer/peer_conn.hpp"

#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct nghttp2_session;

namespace zelmor::peer {

// A wake-up for one waiting coroutine (all of the peer runs on one thread).
class Bell {
 public:
  explicit Bell(const asio::any_io_executor& executor) : timer_(executor) {}
  asio::awaitable<void> wait();
  void ring() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

class H2Server;

// One request on the peer's HTTP/2 server: read() gives the request body, write() sends
// response body data after respond(); finish() ends the response (with trailers when given).
class H2Exchange final : public Conn {
 public:
  H2Exchange(std::shared_ptr<H2Server> server, std::int32_t id);
  ~H2Exchange() override;

  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }
  std::string header(const std::string& name) const;
  void respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
               bool end = false);
  void set_trailers(std::vector<std::pair<std::string, std::string>> trailers) {
    trailers_ = std::move(trailers);
  }

  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override;
  asio::awaitable<void> write(std::span<const std::uint8_t> data) override;
  asio::awaitable<void> finish() override;
  void close() override;

 private:
  friend class H2Server;
  std::shared_ptr<H2Server> server_;
  std::int32_t id_;
  std::string method_;
  std::string path_;
  std::map<std::string, std::string> headers_;
  std::vector<std::uint8_t> body_in_;
  bool in_ended_ = false;
  std::vector<std::uint8_t> body_out_;
  bool out_ended_ = false;
  bool responded_ = false;
  bool waiting_for_data_ = false;
  bool gone_ = false;
  std::vector<std::pair<std::string, std::string>> trailers_;
  Bell readable_;
  Bell writable_;
};

// The server side of HTTP/2 connections (nghttp2), written for the peer. Every complete
// request head starts `handler` on a coroutine of its own.
class H2Server : public std::enable_shared_from_this<H2Server> {
 public:
  using Handler = std::function<asio::awaitable<void>(std::shared_ptr<H2Exchange>)>;
  H2Server(std::shared_ptr<Conn> transport, asio::any_io_executor executor, Handler handler);
  ~H2Server();
  // Runs until the client goes away. `preread` holds bytes already read off the transport.
  asio::awaitable<void> run(std::vector<std::uint8_t> preread = {});

 private:
  friend class H2Exchange;
  struct Callbacks;
  void kick() { send_bell_.ring(); }
  asio::awaitable<void> sender();

  std::shared_ptr<Conn> transport_;
  asio::any_io_executor transport_executor_;
  Handler handler_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::weak_ptr<H2Exchange>> exchanges_;
  std::map<std::int32_t, std::shared_ptr<H2Exchange>> starting_;
  Bell send_bell_;
  bool dead_ = false;
};

}  // namespace zelmor::peer
