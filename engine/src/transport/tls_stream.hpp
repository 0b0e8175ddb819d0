#pragma once

#include "net/buffer_pool.hpp"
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

// A TLS client session over any ByteStream. OpenSSL runs on a BIO that reads and writes this
// class's network buffers, and this class moves the records between them and the stream below,
// so TLS stacks on TCP, on a dialer proxy or on anything else. The peer's certificate chain
// and host name are always verified.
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
  boost::asio::awaitable<void> wait_readable() override;
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  boost::asio::awaitable<void> shutdown_write() override;
  void close() override { lower_->close(); }

  // The protocol the server chose from TlsOptions::alpn, or empty.
  std::string negotiated_alpn() const;
  // Whether the handshake resumed a session the server gave an earlier connection.
  bool resumed() const;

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
  // Gives OpenSSL's record buffers back unless a record is under way.
  void release_record_buffers();

  // OpenSSL reads records from `in_` and writes them to `out_` through a BIO of this class
  // (see the callbacks), so network bytes are copied once on each side of the library.
  static int bio_read(BIO* bio, char* data, std::size_t size, std::size_t* read);
  static int bio_write(BIO* bio, const char* data, std::size_t size, std::size_t* written);
  static long bio_ctrl(BIO* bio, int command, long number, void* pointer);

  std::unique_ptr<ByteStream> lower_;
  SSL* ssl_;
  TlsContext::SessionSlot session_slot_;
  WriteLock write_lock_;
  // Network bytes read from below; OpenSSL has taken [0, in_begin_). Lent only while bytes
  // wait or a read is under way, so a quiet connection holds no block.
  PooledBuffer in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  bool in_drained_ = true;  // the last read below did not fill the block
  // Sealed records waiting to go below; lent only while there are some.
  PooledBuffer out_;
  std::size_t out_size_ = 0;
  bool lower_ended_ = false;
  bool single_records_ = false;
};

}  // namespace zelmor::engine
