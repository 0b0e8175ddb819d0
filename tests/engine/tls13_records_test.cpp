// TLS 1.3 records as the engine seals and opens them itself, and the post-handshake messages a
// client reads: the record layer TLS connections move to after their handshake.
#include "tls13/post_handshake.hpp"
#include "tls13/record_cipher.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmor::engine::tls13 {
namespace {

Bytes sealed_record(RecordCipher& cipher, ContentType type, const Bytes& content) {
  Bytes record(RecordCipher::sealed_size(content.size()));
  EXPECT_EQ(cipher.seal(type, content, record), record.size());
  return record;
}

// Opens into a buffer of its own, or in place in the record's body.
std::optional<std::pair<ContentType, Bytes>> opened_record(RecordCipher& cipher, Bytes record,
                                                           bool in_place) {
  const auto header = std::span(record).first(kRecordHeader);
  const auto body = std::span(record).subspan(kRecordHeader);
  Bytes own(body.size());
  std::uint8_t* out = in_place ? body.data() : own.data();
  const auto opened = cipher.open(header, body, out);
  if (!opened) return std::nullopt;
  return std::make_pair(opened->type, Bytes(out, out + opened->size));
}

TEST(Tls13RecordCipherTest, RecordsOpenInPlaceOrApartAcrossSequencesAndKeyUpdates) {
  for (const std::uint16_t id : {0x1301, 0x1302, 0x1303}) {
    SCOPED_TRACE(id);
    const CipherSuite& suite = *cipher_suite(id);
    const Bytes secret(suite.hash_length, 0x5a);
    RecordCipher writer(suite, secret);
    RecordCipher reader(suite, secret);
    for (const std::size_t size :
         {std::size_t(0), std::size_t(1), std::size_t(4095), kMaxPlaintext}) {
      SCOPED_TRACE(size);
      Bytes content(size);
      for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 7 + 1);
      const Bytes record = sealed_record(writer, ContentType::application_data, content);
      EXPECT_EQ(Bytes(record.begin(), record.begin() + 3), (Bytes{23, 3, 3}));
      const auto opened = opened_record(reader, record, size % 2 == 1);
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->first, ContentType::application_data);
      EXPECT_TRUE(opened->second == content);
    }

    // A cipher that takes over after four records elsewhere opens the fifth.
    const Bytes fifth = sealed_record(writer, ContentType::alert, {1, 0});
    RecordCipher later(suite, secret, 4);
    const auto closing = opened_record(later, fifth, false);
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->first, ContentType::alert);
    // The reader opens it too; one bit changed fails and does not move the sequence.
    Bytes tampered = fifth;
    tampered.back() ^= 0x80;
    EXPECT_FALSE(opened_record(reader, tampered, false));
    EXPECT_TRUE(opened_record(reader, fifth, false));

    // After a key update on both sides records open again from sequence 0; a side that did
    // not update opens nothing.
    writer.update();
    const Bytes updated = sealed_record(writer, ContentType::application_data, {9, 9});
    RecordCipher stale(suite, secret, 0);
    EXPECT_FALSE(opened_record(stale, updated, false));
    reader.update();
    const auto fresh = opened_record(reader, updated, true);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->second, (Bytes{9, 9}));
  }
}

TEST(Tls13RecordCipherTest, PaddingIsRemovedAndARecordWithoutATypeIsRefused) {
  const CipherSuite& suite = *cipher_suite(0x1301);
  const Bytes secret(suite.hash_length, 0x11);
  RecordCipher writer(suite, secret);
  RecordCipher reader(suite, secret);
  // Sealing {h, i, 22} with a zero type byte gives the inner plaintext of a handshake record
  // of "hi" with one byte of padding.
  const auto padded = opened_record(
      reader, sealed_record(writer, static_cast<ContentType>(0), {'h', 'i', 22}), false);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->first, ContentType::handshake);
  EXPECT_EQ(padded->second, (Bytes{'h', 'i'}));
  // Nothing but zeros: no type at all.
  EXPECT_FALSE(
      opened_record(reader, sealed_record(writer, static_cast<ContentType>(0), {0, 0}), false));
  // Bodies shorter than a tag and a type, or longer than TLS allows, are refused unopened.
  EXPECT_FALSE(opened_record(reader, Bytes(kRecordHeader + kRecordTag, 0), false));
  EXPECT_FALSE(opened_record(reader, Bytes(kRecordHeader + kMaxCiphertext + 1, 0), false));
}

Bytes message(std::uint8_t type, std::size_t length, std::uint8_t fill = 0) {
  Bytes out = {type, static_cast<std::uint8_t>(length >> 16),
               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  out.resize(4 + length, fill);
  return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(Tls13PostHandshakeTest, TicketsArePassedOverAndKeyUpdatesReported) {
  using Outcome = PostHandshakeReader::Outcome;
  const Bytes ticket = message(4, 200, 0x33);
  const Bytes update = message(24, 1, 0);
  const Bytes update_requested = message(24, 1, 1);
  struct Case {
    const char* label;
    std::vector<Bytes> records;
    std::vector<Outcome> outcomes;  // one per record
  };
  const Case cases[] = {
      {"a ticket", {ticket}, {Outcome::none}},
      {"two tickets in one record", {joined({ticket, ticket})}, {Outcome::none}},
      {"a ticket over three records",
       {Bytes(ticket.begin(), ticket.begin() + 2), Bytes(ticket.begin() + 2, ticket.begin() + 90),
        Bytes(ticket.begin() + 90, ticket.end())},
       {Outcome::none, Outcome::none, Outcome::none}},
      {"a key update", {update}, {Outcome::key_update}},
      {"a key update asking for the client's", {update_requested}, {Outcome::key_update_requested}},
      {"a ticket, then a key update",
       {joined({ticket, update_requested})},
       {Outcome::key_update_requested}},
      {"a key update, then a ticket ahead of the key change",
       {joined({update, ticket})},
       {Outcome::unexpected_message}},
      {"a key update, then part of a message",
       {joined({update, Bytes{4, 0}})},
       {Outcome::unexpected_message}},
      {"a key update of 2", {message(24, 1, 2)}, {Outcome::malformed}},
      {"a key update of two bytes", {message(24, 2, 0)}, {Outcome::malformed}},
      {"a Finished", {message(20, 32)}, {Outcome::unexpected_message}},
      {"a certificate request", {message(13, 10)}, {Outcome::unexpected_message}},
      {"a message announced too large", {Bytes{4, 0x10, 0, 0}}, {Outcome::too_large}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PostHandshakeReader reader;
    std::vector<Outcome> outcomes;
    for (const auto& record : c.records) outcomes.push_back(reader.read(record));
    EXPECT_EQ(outcomes, c.outcomes);
  }

  // A message of exactly the bound is gathered over records and passed over.
  PostHandshakeReader reader;
  const Bytes header = {4, 0x04, 0, 0};
  EXPECT_EQ(reader.read(header), Outcome::none);
  for (std::size_t i = 0; i < PostHandshakeReader::kMaxMessage / kMaxPlaintext; ++i) {
    EXPECT_EQ(reader.read(Bytes(kMaxPlaintext, 0)), Outcome::none);
  }
  EXPECT_EQ(reader.read(update), Outcome::key_update);
}

}  // namespace
}  // namespace zelmor::engine::tls13
