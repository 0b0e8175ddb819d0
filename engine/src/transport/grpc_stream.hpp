#pragma once

#include "net/byte_stream.hpp"
#include "transport/grpc_message.hpp"
#include "transport/http2_connection.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::engine {

struct GrpcOptions {
  std::string authority;
  std::string path;  // from grpc_path()
  std::string scheme = "https";
};

// The request path of the tunnel service: "/" + the escaped service name + "/Tun" (or
// "/TunMulti"). A service name that starts with "/" is a whole custom path: the service is
// what lies between the first and the last "/", the method what follows the last "/" (before
// a "|", after which a multi-mode method name may follow).
std::string grpc_path(std::string_view service_name, bool multi_mode);

// The proxied bytes as one bidirectional gRPC call of the tunnel service on an HTTP/2
// connection: each write is sent as messages `{bytes data = 1}`, each received message's data
// fields are read out in order. The response head is checked on the first read, never waited
// for before sending (servers answer with their first downlink bytes).
class GrpcStream final : public ByteStream {
 public:
  static boost::asio::awaitable<std::unique_ptr<GrpcStream>> open(Http2Connection& connection,
                                                                  const GrpcOptions& options);

  explicit GrpcStream(std::unique_ptr<Http2Request> request);

  boost::asio::any_io_executor get_executor() override { return request_->get_executor(); }
  // Throws TransportError::upgrade_refused when the server does not answer 200 with gRPC,
  // proxy_rejected when the call ends with a gRPC error status, bad_response on a malformed
  // message.
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override;
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  boost::asio::awaitable<void> shutdown_write() override { return request_->shutdown_write(); }
  void close() override { request_->close(); }

 private:
  void check_status(const std::vector<Http2Header>& fields) const;

  std::unique_ptr<Http2Request> request_;
  bool head_checked_ = false;
  GrpcMessageReader reader_;
  std::vector<std::byte> pending_;
  std::size_t pending_offset_ = 0;
};

}  // namespace zelmor::engine
