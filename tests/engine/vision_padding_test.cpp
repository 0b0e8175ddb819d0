// The Vision flow's framing: padding lengths, frame bytes, the unpadding of a downlink split
// anywhere, and the uplink's sequence of commands.
#include "outbound/vision_padding.hpp"
#include "outbound/vision_stream.hpp"
#include "outbound/xudp_datagram_path.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace zelmor::engine {
namespace {

using vision::Command;

// A fixed 16-byte value that the frames must carry and the Unpadder must recognize; the tests
// below use it only as opaque bytes.
constexpr std::array<std::uint8_t, 16> kUuid = {0xb8, 0x31, 0x38, 0x1d, 0x63, 0x24, 0x4d, 0x53,
                                                0xad, 0x4f, 0x8c, 0xda, 0x48, 0xb3, 0x08, 0x11};

std::vector<std::byte> text_bytes(std::string_view text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

// Writes each byte as two lowercase hex digits, high nibble first, so that frame bytes can be
// compared as readable strings.
std::string hex(std::span<const std::byte> data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const auto b : data) {
    out += kHex[std::to_integer<int>(b) >> 4];
    out += kHex[std::to_integer<int>(b) & 15];
  }
  return out;
}

TEST(VisionPaddingTest, PaddingLengthsFollowTheFlowsRule) {
  struct Case {
    std::size_t content;
    bool long_padding;
    std::uint32_t random;
    std::size_t padding;
  };
  // With long padding the length is random % 500 + 900 - content. For example, {0, true, 1234}
  // gives 1234 % 500 = 234, plus 900. Otherwise it is random % 256. Either way it is cut so the
  // frame fits in 8192 bytes: 16 UUID + 5 header + 8000 + 171 = 8192, and 8171 content leaves no
  // room.
  const Case cases[] = {
      {0, true, 0, 900},  // empty first frame: 900 + random % 500
      {0, true, 1234, 900 + 234},
      {100, true, 499, 1299},  // 499 + 900 - 100
      {899, true, 0, 1},
      {900, true, 300, 300 % 256},  // long padding only lifts frames under 900 bytes
      {100, false, 1000, 1000 % 256},
      {8000, false, 255, 171},  // capped: 21 + content + padding <= 8192
      {8171, false, 200, 0},
      {9000, false, 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.content << "/" << c.long_padding << "/" << c.random);
    EXPECT_EQ(vision::padding_length(c.content, c.long_padding, c.random), c.padding);
  }
}

TEST(VisionPaddingTest, FramesCarryUuidHeaderContentAndZeros) {
  const auto content = text_bytes("hi");
  // The frame layout is the UUID when a pointer is given, one command byte, 2-byte big-endian
  // content and padding lengths, the content, then that many zero bytes.
  EXPECT_EQ(hex(vision::frame(&kUuid, Command::padding_continue, content, 3)),
            "b831381d63244d53ad4f8cda48b30811"
            "00"
            "0002"
            "0003"
            "6869"
            "000000");
  // With a null UUID pointer the frame starts directly at the command byte.
  EXPECT_EQ(hex(vision::frame(nullptr, Command::padding_direct, content, 0)),
            "02"
            "0002"
            "0000"
            "6869");
}

// A downlink of frames: the first with the UUID, a continue, then "end" and plain data.
std::vector<std::byte> sample_downlink(Command last) {
  // Concatenates three frames: the first carries the UUID, the second has empty content, and the
  // command of the third is chosen by the caller.
  std::vector<std::byte> stream;
  for (const auto& part :
       {vision::frame(&kUuid, Command::padding_continue, text_bytes("hello "), 7),
        vision::frame(nullptr, Command::padding_continue, {}, 4),
        vision::frame(nullptr, last, text_bytes("world"), 2)}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  return stream;
}

TEST(VisionPaddingTest, UnpadderTakesFramesSplitAnywhere) {
  auto stream = sample_downlink(Command::padding_end);
  const auto tail = text_bytes("!plain");
  stream.insert(stream.end(), tail.begin(), tail.end());
  // Tries every split point, so each header field, the UUID and the padding get cut at some point.
  // This shows the Unpadder keeps its partial state between calls.
  for (std::size_t split = 1; split < stream.size(); ++split) {
    SCOPED_TRACE(split);
    vision::Unpadder unpadder(kUuid);
    std::vector<std::byte> out;
    // feed returns the count of bytes it consumed. After an end frame it consumes everything,
    // including the plain tail.
    EXPECT_EQ(unpadder.feed(std::span(stream).first(split), out), split);
    EXPECT_EQ(unpadder.feed(std::span(stream).subspan(split), out), stream.size() - split);
    EXPECT_EQ(out, text_bytes("hello world!plain"));
    EXPECT_TRUE(unpadder.plain());
    EXPECT_FALSE(unpadder.direct());
  }
}

TEST(VisionPaddingTest, DirectStopsRightAfterItsFrame) {
  auto stream = sample_downlink(Command::padding_direct);
  const std::size_t frames = stream.size();
  const auto raw = text_bytes("raw bytes");
  stream.insert(stream.end(), raw.begin(), raw.end());
  vision::Unpadder unpadder(kUuid);
  std::vector<std::byte> out;
  // After a direct frame, feed stops consuming. The trailing raw bytes are not counted and not
  // output, and they are left for the caller.
  EXPECT_EQ(unpadder.feed(stream, out), frames);
  EXPECT_TRUE(unpadder.direct());
  EXPECT_EQ(out, text_bytes("hello world"));
}

TEST(VisionPaddingTest, DownlinksThatDoNotStartWithTheUuidPassThrough) {
  // A stream that is not exactly the UUID, even one that matches its first two bytes, is emitted
  // unchanged and switches the Unpadder to plain.
  for (const auto& start : {text_bytes("HTTP/1.1 200 OK\r\n\r\nbody"), text_bytes("\xb8\x31xyz")}) {
    vision::Unpadder unpadder(kUuid);
    std::vector<std::byte> out;
    unpadder.feed(start, out);
    EXPECT_EQ(out, start);
    EXPECT_TRUE(unpadder.plain());
  }
  vision::Unpadder unpadder(kUuid);
  std::vector<std::byte> out;
  // This is the full UUID followed by command 7, a value none of the frames above use, with zero
  // lengths. The Unpadder throws instead of passing it through.
  const std::uint8_t bad[] = {0xb8, 0x31, 0x38, 0x1d, 0x63, 0x24, 0x4d, 0x53, 0xad, 0x4f, 0x8c,
                              0xda, 0x48, 0xb3, 0x08, 0x11, 0x07, 0,    0,    0,    0};
  EXPECT_THROW(unpadder.feed(std::as_bytes(std::span(bad)), out), boost::system::system_error);
}

// A stand-in below the Vision stream: padding decisions need none of its I/O.
class NoStream final : public ByteStream, public RawHandover {
 public:
  explicit NoStream(boost::asio::io_context& io) : io_(io) {}
  boost::asio::any_io_executor get_executor() override { return io_.get_executor(); }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte>) override { co_return 0; }
  boost::asio::awaitable<void> write(std::span<const std::byte>) override { co_return; }
  boost::asio::awaitable<void> shutdown_write() override { co_return; }
  void close() override {}
  // Records the call so the test can check that building a VisionStream asks the layer below to
  // read records one at a time.
  void read_records_singly() override { singly = true; }
  std::vector<std::byte> take_buffered() override { return {}; }
  // Returns itself, so the same object stands both below the Vision stream and as its RawHandover.
  ByteStream& below() override { return *this; }
  bool singly = false;

 private:
  boost::asio::io_context& io_;
};

struct Sent {
  std::uint8_t command;
  std::size_t content;
  std::size_t padding;
};

// Reads back the frames of one uplink write.
std::vector<Sent> frames_of(std::span<const std::byte> data, bool first) {
  std::vector<Sent> out;
  // Only the first write of an uplink starts with the 16-byte UUID, so parsing skips it there.
  std::size_t at = first ? 16 : 0;
  // Each frame needs at least its 5-byte header. The check after the loop fails unless the frames
  // tile the write exactly, with no trailing bytes.
  while (at + 5 <= data.size()) {
    Sent s{std::to_integer<std::uint8_t>(data[at]),
           std::to_integer<std::size_t>(data[at + 1]) << 8 |
               std::to_integer<std::size_t>(data[at + 2]),
           std::to_integer<std::size_t>(data[at + 3]) << 8 |
               std::to_integer<std::size_t>(data[at + 4])};
    out.push_back(s);
    at += 5 + s.content + s.padding;
  }
  EXPECT_EQ(at, data.size());
  return out;
}

TEST(VisionStreamTest, UplinkPadsAnInnerTlsHandshakeAndEndsAtItsApplicationData) {
  boost::asio::io_context io;
  auto below = std::make_unique<NoStream>(io);
  NoStream& security = *below;
  // The random source always returns 7, so every padding length in this test is fixed.
  VisionStream stream(std::move(below), security, kUuid, [] { return 7u; });
  EXPECT_TRUE(security.singly);

  // This is a TLS record header: type 0x16, version bytes 3 1, and length 0x00c8 = 200. Together
  // with the 5-byte header that makes 205 bytes.
  std::vector<std::byte> hello = {std::byte{0x16}, std::byte{3},   std::byte{1},
                                  std::byte{0},    std::byte{200}, std::byte{1}};
  hello.resize(205);
  auto first = stream.pad(hello);
  EXPECT_EQ(hex(std::span(first).first(16)), "b831381d63244d53ad4f8cda48b30811");
  auto sent = frames_of(first, true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, 0);
  // 7 % 500 + 900 - 205 = 702.
  EXPECT_EQ(sent[0].padding, 7 + 900 - 205);  // long padding during the handshake

  std::vector<std::byte> finished = {std::byte{0x14}, std::byte{3}, std::byte{3}};
  finished.resize(80);
  sent = frames_of(stream.pad(finished), false);
  EXPECT_EQ(sent[0].padding, 7 + 900 - 80);
  // A record starting with 0x14 still counts as handshake, so padding stays on.
  EXPECT_TRUE(stream.padding());

  // A record starting with 0x17 is application data. The 20000 bytes are split so that each frame
  // stays within the 8192-byte cap, and only the last frame carries command 1.
  std::vector<std::byte> application(20000, std::byte{0x41});
  application[0] = std::byte{0x17};
  application[1] = std::byte{3};
  application[2] = std::byte{3};
  sent = frames_of(stream.pad(application), false);
  ASSERT_EQ(sent.size(), 3u);  // 8171 + 8171 + 1658
  EXPECT_EQ(sent[0].command, 0);
  EXPECT_EQ(sent[1].command, 0);
  EXPECT_EQ(sent[2].command, 1);
  EXPECT_EQ(sent[0].content + sent[1].content + sent[2].content, 20000u);
  // Once command 1 has been sent, padding is off and later writes are not padded.
  EXPECT_FALSE(stream.padding());
}

TEST(VisionStreamTest, UplinkWithoutInnerTlsEndsAfterEightWrites) {
  boost::asio::io_context io;
  auto below = std::make_unique<NoStream>(io);
  NoStream& security = *below;
  VisionStream stream(std::move(below), security, kUuid, [] { return 300u; });
  // Without a TLS record to recognize, padding lasts a fixed number of writes. The eighth write
  // carries command 1.
  for (int i = 1; i <= 8; ++i) {
    SCOPED_TRACE(i);
    const auto sent = frames_of(stream.pad(text_bytes("GET / HTTP/1.1\r\n")), i == 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, i == 8 ? 1 : 0);
    // Only the first frame gets long padding without inner TLS.
    EXPECT_EQ(sent[0].padding, i == 1 ? 300 + 900 - 16 : 300 % 256);
  }
  // Like the TLS case, ending the padding turns padding() off.
  EXPECT_FALSE(stream.padding());
}

TEST(XudpTest, FramesOpenAndKeepTheSession) {
  const Destination to{boost::asio::ip::make_address("10.1.2.3"), 53, Network::udp};
  // The leading 2 bytes count the bytes before the payload length: 20 when opening, which includes
  // the 8 zero bytes, and 12 when keeping. The port is 0x0035 = 53, the address is 0a010203, and
  // the payload is length 1 followed by "q".
  EXPECT_EQ(hex(XudpDatagramPath::encode(true, to, text_bytes("q"))),
            "0014"
            "0000"
            "01"
            "01"
            "02"
            "0035"
            "01"
            "0a010203"
            "0000000000000000"
            "0001"
            "71");
  // Keeping the session changes the byte after 0000 from 01 to 02 and drops the 8 zero bytes.
  EXPECT_EQ(hex(XudpDatagramPath::encode(false, to, text_bytes("q"))),
            "000c"
            "0000"
            "02"
            "01"
            "02"
            "0035"
            "01"
            "0a010203"
            "0001"
            "71");
}

}  // namespace
}  // namespace zelmor::engine
