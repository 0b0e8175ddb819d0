/*
 * Tests DNS wire-format parsing and serialization. A hand-built compressed reply is parsed and its
 * names and CNAME rdata expanded, and built messages round-trip through serialize_message and
 * parse_message. Replies over a size limit come back truncated, and malformed or cut-short inputs
 * are refused. wire() views a byte vector as the span parse_message takes, and name_wire() builds
 * the label-encoded names expected in rdata.
 */
#include "dns/dns_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelmor::engine::dns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A view only, not a copy, so the vector must outlive every use of the span.
std::span<const std::byte> wire(const Bytes& bytes) {
  return std::as_bytes(std::span<const std::uint8_t>(bytes));
}

// A response for www.example.com A with a CNAME to cdn.example.com, both names compressed.
Bytes compressed_response() {
  return {0x12, 0x34, 0x81, 0x80, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
          // question at 12: www.example.com A IN
          3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0x00, 0x01,
          0x00, 0x01,
          // answer 1: pointer to 12, CNAME, TTL 300, RDATA "cdn" + pointer to 16 (example.com)
          0xC0, 12, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x06, 3, 'c', 'd', 'n',
          0xC0, 16,
          // answer 2: pointer to the CNAME target (at 45), A 192.0.2.7, TTL 60
          0xC0, 45, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x04, 192, 0, 2, 7};
}

// Each dot-separated label is written with a leading length byte and the name ends with a zero
// byte: "a.b" gives {1,'a',1,'b',0}, a trailing dot adds no empty label, and an empty name gives
// {0}.
Bytes name_wire(std::string_view name) {
  Bytes out;
  std::size_t start = 0;
  while (start < name.size()) {
    auto dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
               name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

// The CNAME rdata is compared with an uncompressed name, so the parser must expand pointers inside
// rdata and not only in owner names.
TEST(DnsMessage, ParsesCompressedNamesAndExpandsRdata) {
  const auto message = parse_message(wire(compressed_response()));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->id, 0x1234);
  EXPECT_TRUE(message->is_response());
  ASSERT_EQ(message->questions.size(), 1u);
  EXPECT_EQ(message->questions[0], (Question{"www.example.com", type::a, 1}));
  ASSERT_EQ(message->answers.size(), 2u);
  EXPECT_EQ(message->answers[0].name, "www.example.com");
  EXPECT_EQ(message->answers[0].ttl, 300u);
  EXPECT_EQ(message->answers[0].data, name_wire("cdn.example.com"));
  EXPECT_EQ(message->answers[1].name, "cdn.example.com");
  EXPECT_EQ(message->answers[1].data, (Bytes{192, 0, 2, 7}));
  EXPECT_EQ(answer_addresses(*message), (std::vector<Bytes>{{192, 0, 2, 7}}));
}

// The mixed-case question name must come back unchanged; the SOA rdata is two names followed by 20
// bytes of value 1.
TEST(DnsMessage, SerializedMessagesParseBackUnchanged) {
  Message message;
  message.id = 7;
  message.flags = 0x8180;
  message.questions = {{"Example.ORG", type::aaaa, 1}};
  message.answers = {{"example.org", type::aaaa, 1, 30, Bytes(16, 0x20)},
                     {"example.org", type::cname, 1, 5, name_wire("a.example.net")}};
  message.authorities = {{"org", type::soa, 1, 900, [] {
                            Bytes soa = name_wire("ns.org");
                            const Bytes mail = name_wire("hostmaster.org");
                            soa.insert(soa.end(), mail.begin(), mail.end());
                            soa.resize(soa.size() + 20, 1);
                            return soa;
                          }()}};
  const auto bytes = serialize_message(message);
  EXPECT_EQ(parse_message(bytes), message);
}

// The 4096-byte limit holds all 40 answers; at 512 bytes, the reply keeps its question and the
// truncation flag but drops every answer rather than a partial set.
TEST(DnsMessage, TruncatesUdpRepliesThatDoNotFit) {
  Message message;
  message.id = 9;
  message.flags = 0x8180;
  message.questions = {{"big.example", type::a, 1}};
  for (int i = 0; i < 40; ++i)
    message.answers.push_back({"big.example", type::a, 1, 60, Bytes(4, 1)});
  const auto full = serialize_message(message, 4096);
  EXPECT_EQ(parse_message(full), message);
  const auto cut = serialize_message(message, 512);
  const auto parsed = parse_message(cut);
  ASSERT_TRUE(parsed);
  EXPECT_LE(cut.size(), 512u);
  EXPECT_TRUE(parsed->flags & 0x0200);
  EXPECT_EQ(parsed->questions, message.questions);
  EXPECT_TRUE(parsed->answers.empty());
}

TEST(DnsMessage, RefusesHostileMessages) {
  // A header announcing one question and no records; with_question appends a name followed by the
  // type and class.
  const Bytes header = {0, 1, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  auto with_question = [&](Bytes name) {
    Bytes out = header;
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), {0, 1, 0, 1});
    return out;
  };
  // Five labels of 60 bytes take 5 × 61 + 1 = 306 bytes, over the 255-byte name limit.
  Bytes long_name;
  for (int i = 0; i < 5; ++i) {
    long_name.push_back(60);
    long_name.insert(long_name.end(), 60, 'a');
  }
  long_name.push_back(0);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"short header", {0, 1, 2}},
      {"pointer to itself", with_question({0xC0, 12})},
      {"pointer forward", with_question({0xC0, 20, 0, 0, 0, 0, 0, 0, 0})},
      {"pointer loop",
       [&] {
         // The name starts at offset 12, so the pointer after the one-byte label leads back to
         // that label and never reaches an end.
         Bytes b = with_question({1, 'a', 0xC0, 12});
         return b;
       }()},
      {"reserved label type", with_question({0x40, 'a', 0})},
      {"name over 255 bytes", with_question(long_name)},
      {"dot inside a label", with_question({3, 'a', '.', 'b', 0})},
      {"control byte in a label", with_question({2, 'a', 0x01, 0})},
      {"question count beyond the message",
       [&] {
         // Claims 65535 questions while no question bytes follow.
         Bytes b = header;
         b[4] = 0xFF;
         b[5] = 0xFF;
         return b;
       }()},
      {"record count beyond the message",
       [&] {
         // A valid root-name question, with the answer count raised while no records follow.
         Bytes b = with_question({0});
         b[6] = 0xFF;
         return b;
       }()},
      {"trailing bytes",
       [&] {
         // One extra byte after an otherwise valid message.
         Bytes b = with_question({0});
         b.push_back(0);
         return b;
       }()},
      {"CNAME rdata longer than its name",
       [&] {
         Bytes b = compressed_response();
         b[44] = 0x07;  // RDLENGTH of the CNAME one byte longer than its name
         // The inserted zero sits right after the name, inside the lengthened rdata, so the rest
         // of the message still lines up and only the rdata length check can catch it.
         b.insert(b.begin() + 51, 0);
         return b;
       }()},
  };
  for (const Case& c : cases) EXPECT_FALSE(parse_message(wire(c.bytes))) << c.name;
}

TEST(DnsMessage, EveryTruncationOfAGoodMessageIsRefused) {
  const Bytes good = compressed_response();
  // Every prefix from the empty one up to one byte short of the full message must fail.
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(
        parse_message(wire(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)))))
        << size;
  }
}

}  // namespace
}  // namespace zelmor::engine::dns
