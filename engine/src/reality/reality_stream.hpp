#pragma once

#include "net/byte_stream.hpp"
#include "net/raw_handover.hpp"
#include "net/read_block.hpp"
#include "reality/reality_client_hello.hpp"
#include "tls13/opened_range.hpp"
#include "tls13/post_handshake.hpp"
#include "tls13/record.hpp"
#include "transport/write_lock.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using X509_STORE = struct x509_store_st;

namespace zelmor::engine {

struct RealityOptions {
  std::string server_name;
  std::array<std::uint8_t, 32> public_key{};  // the server's X25519 key ("pbk")
  std::array<std::uint8_t, 8> short_id{};
  // Servers relay clients older than their minimum to the real site; current ones want at
  // least 26.3.27.
  std::array<std::uint8_t, 3> version{26, 3, 27};
  std::vector<std::string> alpn = {"h2", "http/1.1"};
  // The link's "fp": which browser's ClientHello to send (empty: Chrome's).
  std::string fingerprint;
  // The link's "spx": the page opened like a browser when the server turns out to be the
  // real site (empty: "/").
  std::string spider_path;
  // The authorities that make the real site's certificate valid (not owned); none: any
  // certificate not signed for the shared key fails at once.
  X509_STORE* trusted = nullptr;
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
};

// A REALITY client session: a TLS 1.3 client written on OpenSSL's primitives, because the
// ClientHello's session id must carry a sealed token over the ClientHello itself. The server
// is accepted only when its certificate is signed for the shared key (and proves its
// handshake with CertificateVerify and Finished); anything else, the real site included,
// fails before a single proxied byte is sent. Having reached the real site, the client first
// opens the "spx" page there like a browser and then leaves.
class RealityStream final : public ByteStream, public RawHandover {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Throws TransportError::certificate_rejected when the server is not the REALITY server of
  // this key (after the visit, when it is the real site), tls_handshake_failed on protocol errors,
  // timed_out.
  static boost::asio::awaitable<std::unique_ptr<RealityStream>> connect(
      std::unique_ptr<ByteStream> lower, const RealityOptions& options);

  RealityStream(Key, std::unique_ptr<ByteStream> lower);

  boost::asio::any_io_executor get_executor() override { return lower_->get_executor(); }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override;
  boost::asio::awaitable<void> wait_readable() override;
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  boost::asio::awaitable<void> shutdown_write() override;
  void close() override { lower_->close(); }

  void read_records_singly() override { single_records_ = true; }
  std::vector<std::byte> take_buffered() override;
  ByteStream& below() override { return *lower_; }

 private:
  // A record in the network block: valid until the next read_record.
  struct Record {
    tls13::ContentType type;
    std::span<std::uint8_t> header;
    std::span<std::uint8_t> body;
  };

  // Sets real_site_ when the server proved to be the real site instead of the REALITY server.
  boost::asio::awaitable<void> handshake(const RealityOptions& options);
  // One whole record off the connection; none at the end of the stream.
  boost::asio::awaitable<std::optional<Record>> read_record();
  // Whether the network block holds a whole record.
  bool whole_record_buffered() const;
  // Opens an application-phase record into `buffer` if its content fits, else in place in the
  // network block (plain_); returns the bytes put into `buffer`.
  boost::asio::awaitable<std::size_t> open_record(const Record& record,
                                                  std::span<std::byte> buffer);
  boost::asio::awaitable<void> send(std::span<const std::uint8_t> bytes);
  // Handles post-handshake messages (tickets are dropped, key updates followed).
  boost::asio::awaitable<void> post_handshake(std::span<const std::uint8_t> data);

  std::unique_ptr<ByteStream> lower_;
  WriteLock write_lock_;
  // Bytes from below not yet formed into records.
  ReadBlock in_;
  const tls13::CipherSuite* suite_ = nullptr;
  std::unique_ptr<tls13::RecordProtection> read_protection_;
  std::unique_ptr<tls13::RecordProtection> write_protection_;
  // A record opened in place in `in_` whose content did not fit the reader's buffer.
  tls13::OpenedRange plain_;
  bool single_records_ = false;
  tls13::PostHandshakeReader post_handshake_;
  bool real_site_ = false;
  reality::HelloShape shape_ = reality::HelloShape::chrome;
  std::string real_site_alpn_;
  bool peer_closed_ = false;
  bool write_closed_ = false;
};

}  // namespace zelmor::engine
