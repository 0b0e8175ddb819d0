#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "tools/dev_service/dev_ca.hpp"
#include "tools/dev_service/dev_service_state.hpp"

namespace zelmor::dev {

// HTTPS/1.1 on one loopback address: one coroutine per connection, a deadline on every read and
// write, bodies capped, every request answered by the in-memory service.
class DevHttpsServer {
 public:
  DevHttpsServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
                 const DevCertificates& certificates, DevServiceState& service);

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  void start();

 private:
  boost::asio::io_context& io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  DevServiceState& service_;
};

}  // namespace zelmor::dev
