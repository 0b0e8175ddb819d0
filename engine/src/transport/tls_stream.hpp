#pragma once

#include "net/byte_stream.hpp"
#include "net/raw_handover.hpp"
#include "transport/tls_context.hpp"
#include "transport/write_lock.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using SSL = struct ssl_st;
using BIO = struct bio_st;

namespace zelmor::engine {

struct TlsOptions {
  // Sent as SNI (unless it is an address literal) and verified against the certificate.
  std::string server_name;
  // Offered application protocols, e.g. {"h2", "http/1.1"}; empty offers none.
  std::vector<std::string> alpn;
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
};

// A TLS client session over any ByteStream. OpenSSL runs on memory BIOs and this class moves
// the records between them and the stream below, so TLS stacks on TCP, on a dialer proxy or on
// anything else. The peer's certificate chain and host name are always verified.
class TlsStream final : public ByteStream, public RawHandover {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Runs the handshake; throws TransportError::certificate_rejected when verification fails,
  // tls_handshake_failed or timed_out otherwise.
  static boost::asio::awaitable<std::unique_ptr<TlsStream>> connect(
      std::unique_ptr<ByteStream> lower, const TlsContext& context, const TlsOptions& options);

  TlsStream(Key, std::unique_ptr<ByteStream> lower, SSL* ssl);
  ~TlsStream() override;

  boost::asio::any_io_executor get_executor() override { return lower_->get_executor(); }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override;
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  boost::asio::awaitable<void> shutdown_write() override;
  void close() override { lower_->close(); }

  // The protocol the server chose from TlsOptions::alpn, or empty.
  std::string negotiated_alpn() const;

  void read_records_singly() override { single_records_ = true; }
  std::vector<std::byte> take_buffered() override;
  ByteStream& below() override { return *lower_; }

 private:
  boost::asio::awaitable<void> handshake(const TlsOptions& options);
  boost::asio::awaitable<void> flush();
  // Reads more records from below; false at the end of the stream below.
  boost::asio::awaitable<bool> fill();
  // Decrypts what has already arrived into `buffer`, without waiting; returns the byte count.
  std::size_t read_buffered(std::span<std::byte> buffer);

  std::unique_ptr<ByteStream> lower_;
  SSL* ssl_;
  BIO* network_in_;   // records from the peer, read by OpenSSL
  BIO* network_out_;  // records from OpenSSL, sent to the peer
  WriteLock write_lock_;
  std::unique_ptr<std::byte[]> in_buffer_;   // one network read, before OpenSSL takes it
  std::unique_ptr<std::byte[]> out_buffer_;  // one network write of sealed records
  bool lower_ended_ = false;
  bool single_records_ = false;
};

}  // namespace zelmor::engine
