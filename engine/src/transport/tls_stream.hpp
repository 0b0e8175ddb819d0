#pragma once

#include "net/buffer_pool.hpp"
#include "net/byte_stream.hpp"
#include "net/raw_handover.hpp"
#include "net/read_block.hpp"
#include "tls13/opened_range.hpp"
#include "tls13/post_handshake.hpp"
#include "tls13/record_cipher.hpp"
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
//
// Under TLS 1.3 the stream takes the records over from OpenSSL once the server's first data
// has arrived (see take_over_records): OpenSSL's record layer costs thousands of instructions
// and two copies per record, and servers that write small records send thousands a second.
// OpenSSL's session is freed then, with what it held for the connection.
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

  // Whether this stream seals and opens the records itself now, for tests.
  bool records_taken_over() const { return read_cipher_ != nullptr; }

  void read_records_singly() override;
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

  // Counts the records OpenSSL reads and writes after the handshake, and notes key updates.
  static void on_record(int write, int version, int content_type, const void* data,
                        std::size_t size, SSL* ssl, void* stream);
  // Moves record protection from OpenSSL to this class when everything allows it: TLS 1.3
  // with a known suite, both secrets captured, no key update yet, and nothing of a record
  // held inside OpenSSL.
  void take_over_records();
  // Ends the counting: the records stay OpenSSL's, or have just been taken over.
  void stop_counting();
  void wipe_secrets();
  // Whether `in_` holds a whole record.
  bool whole_record_buffered() const;
  boost::asio::awaitable<std::size_t> read_records(std::span<std::byte> buffer);
  // Opens the whole records in `in_` into `buffer` without waiting; returns the byte count.
  // Sets answer_key_update_ when the server asks for the client's keys to change.
  std::size_t open_records(std::span<std::byte> buffer);
  void seal_into_out(tls13::ContentType type, std::span<const std::uint8_t> content);
  boost::asio::awaitable<void> answer_key_update();

  // OpenSSL reads records from `in_` and writes them to `out_` through a BIO of this class
  // (see the callbacks), so network bytes are copied once on each side of the library.
  static int bio_read(BIO* bio, char* data, std::size_t size, std::size_t* read);
  static int bio_write(BIO* bio, const char* data, std::size_t size, std::size_t* written);
  static long bio_ctrl(BIO* bio, int command, long number, void* pointer);

  std::unique_ptr<ByteStream> lower_;
  SSL* ssl_;  // none once the records are taken over
  std::string alpn_;
  bool resumed_ = false;
  TlsContext::SessionSlot session_slot_;
  WriteLock write_lock_;
  // Network bytes read from below, taken by OpenSSL or opened here.
  ReadBlock in_;
  // Sealed records waiting to go below; lent only while there are some.
  PooledBuffer out_;
  std::size_t out_size_ = 0;
  bool single_records_ = false;

  // Taking the records over from OpenSSL. Its record layer counts a direction's records from
  // the traffic secret's first use; these counts continue where it stopped.
  TlsContext::TrafficSecrets secrets_;
  std::uint64_t records_read_ = 0;
  std::uint64_t records_written_ = 0;
  bool counting_records_ = false;
  bool key_update_seen_ = false;
  std::unique_ptr<tls13::RecordCipher> read_cipher_;
  std::unique_ptr<tls13::RecordCipher> write_cipher_;
  tls13::PostHandshakeReader post_handshake_;
  // A record opened in place in `in_` whose content did not fit the reader's buffer.
  tls13::OpenedRange plain_;
  bool peer_closed_ = false;
  bool answer_key_update_ = false;
  bool write_retry_pending_ = false;  // OpenSSL holds part of a record it is writing
  bool close_notify_sent_ = false;
};

}  // namespace zelmor::engine
