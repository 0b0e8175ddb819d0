/*
 * Tests the domain list file. encode_domain_list_file writes named lists of typed entries,
 * DomainListFile::parse reads them back, and list looks one up by name. The tests round-trip a
 * sample and check which inputs the encoder refuses. They then damage, truncate or hand-build
 * files and expect DomainListFileError from parse or from a later list call. Damage cases decode
 * every list after parsing, since some faults only show up at that stage.
 */
#include "geodata/domain_list_file.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zelmor::engine::geodata {
namespace {

// One entry of each of the four types, a list of two entries, and an empty list, so that an empty
// entry set is shown to round-trip as empty rather than missing.
std::vector<DomainList> sample_lists() {
  return {
      {"ALL",
       {{EntryType::domain, "ir"},
        {EntryType::full, "only.example"},
        {EntryType::keyword, "shaparak"},
        {EntryType::regexp, "^cdn[0-9]\\."}}},
      {"TLD-IR", {{EntryType::domain, "ir"}, {EntryType::domain, "xn--mgba3a4f16a"}}},
      {"ADS", {}},
  };
}

TEST(GeodataDomainListFile, RoundTripsListsInOrder) {
  const auto lists = sample_lists();
  const DomainListFile file = DomainListFile::parse(encode_domain_list_file(lists));
  EXPECT_EQ(file.names(), (std::vector<std::string>{"ALL", "TLD-IR", "ADS"}));
  for (const DomainList& list : lists) {
    EXPECT_EQ(file.list(list.name), list.entries) << list.name;
  }
  // Lookup ignores case, so "tld-ir" finds TLD-IR. The empty list ADS yields an empty vector,
  // while an unknown name yields nullopt.
  EXPECT_EQ(file.list("tld-ir"), lists[1].entries);
  EXPECT_EQ(file.list("Ads"), std::vector<DomainEntry>{});
  EXPECT_EQ(file.list("PROXY"), std::nullopt);
}

TEST(GeodataDomainListFile, EncodingIsDeterministicAndNamesAreStoredUpperCase) {
  std::vector<DomainList> lists = {{"ir", {{EntryType::domain, "digikala.com"}}}};
  const auto first = encode_domain_list_file(lists);
  // Encoding the same lists twice must give the same bytes.
  EXPECT_EQ(first, encode_domain_list_file(lists));
  EXPECT_EQ(DomainListFile::parse(first).names(), std::vector<std::string>{"IR"});
}

TEST(GeodataDomainListFile, EncoderRefusesWhatTheFormatCannotHold) {
  // The cases are: an empty name, a space in a name, a 65-character name, two names equal apart
  // from case, an empty entry, and a 70,000-character entry.
  const std::vector<std::vector<DomainList>> cases = {
      {{"", {}}},
      {{"HAS SPACE", {}}},
      {{std::string(65, 'A'), {}}},
      {{"ALL", {}}, {"all", {}}},
      {{"ALL", {{EntryType::domain, ""}}}},
      {{"ALL", {{EntryType::domain, std::string(70000, 'a')}}}},
  };
  for (const auto& lists : cases) {
    EXPECT_THROW(encode_domain_list_file(lists), DomainListFileError);
  }
}

// A file of `lists` empty lists named L0, L1, ..., written by hand: the encoder refuses more
// lists than a file may hold.
std::vector<std::byte> file_of_empty_lists(std::uint32_t lists) {
  std::vector<std::byte> out;
  // Writes value little-endian in the given number of bytes; for example, put(1, 2) gives 01 00.
  auto put = [&out](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
  };
  // The header is four magic bytes, then version 1 and flags 0 in two bytes each, then the list
  // count in four bytes. Names therefore start at byte 12, the offsets RefusesDamagedFiles relies
  // on.
  for (const char c : std::string("ZDLF")) out.push_back(static_cast<std::byte>(c));
  put(1, 2);
  put(0, 2);
  put(lists, 4);
  for (std::uint32_t i = 0; i < lists; ++i) {
    const std::string name = "L" + std::to_string(i);
    // Each directory record is a one-byte name length, the name, then entry count, offset and size
    // in four bytes each. Every list here points at offset 0 with size 0.
    put(name.size(), 1);
    for (const char c : name) out.push_back(static_cast<std::byte>(c));
    put(0, 4);  // entries
    put(0, 4);  // offset
    put(0, 4);  // size
  }
  return out;
}

// Opening checks every list name against the others; a small file naming a great many lists
// must be refused by their number, not keep the engine busy comparing them.
TEST(GeodataDomainListFile, RefusesAFileThatNamesTooManyLists) {
  // 4096 lists parse and 4097 are refused, so the limit sits exactly at 4096; the encoder refuses
  // 4097 as well.
  EXPECT_EQ(DomainListFile::parse(file_of_empty_lists(4096)).names().size(), 4096u);
  try {
    DomainListFile::parse(file_of_empty_lists(4097));
    ADD_FAILURE() << "a file of 4,097 lists was accepted";
  } catch (const DomainListFileError& error) {
    EXPECT_STREQ(error.what(), "domain list file names too many lists");
  }
  std::vector<DomainList> lists(4097);
  for (std::size_t i = 0; i < lists.size(); ++i) lists[i].name = "L" + std::to_string(i);
  EXPECT_THROW(encode_domain_list_file(lists), DomainListFileError);
}

// Damage one copy of a good file and expect a clean refusal at open or at list decoding.
TEST(GeodataDomainListFile, RefusesDamagedFiles) {
  const std::vector<std::byte> good = encode_domain_list_file(sample_lists());
  auto set_u32 = [](std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[at + i] = std::byte{static_cast<std::uint8_t>(value >> (8 * i))};
  };
  // Directory record of the first list ("ALL"): name length at 12, name at 13, then count,
  // offset, size.
  constexpr std::size_t kCount = 16, kOffset = 20, kSize = 24;
  struct Damage {
    const char* name;
    std::function<void(std::vector<std::byte>&)> apply;
  };
  // Name length 3 at byte 12 and "ALL" at bytes 13 to 15 put the count at 16. The entry cases
  // index the file by only the low byte of that list's offset, which assumes the sample file
  // places ALL's entries below byte 256.
  const std::vector<Damage> cases = {
      {"magic", [](auto& b) { b[0] = std::byte{'X'}; }},
      {"version", [](auto& b) { b[4] = std::byte{2}; }},
      {"flags", [](auto& b) { b[6] = std::byte{1}; }},
      {"list count beyond the file", [&](auto& b) { set_u32(b, 8, 1000000); }},
      {"list outside the file",
       [&](auto& b) { set_u32(b, kOffset, static_cast<std::uint32_t>(b.size())); }},
      {"list size beyond the file", [&](auto& b) { set_u32(b, kSize, 0xFFFFFFF0u); }},
      {"list inside the directory", [&](auto& b) { set_u32(b, kOffset, 0); }},
      {"more entries than bytes", [&](auto& b) { set_u32(b, kCount, 1000); }},
      {"fewer entries than bytes", [&](auto& b) { set_u32(b, kCount, 3); }},
      {"unknown entry type",
       [&](auto& b) { b[std::to_integer<std::size_t>(b[kOffset])] = std::byte{9}; }},
      {"entry length beyond the list",
       [&](auto& b) { b[std::to_integer<std::size_t>(b[kOffset]) + 2] = std::byte{0x7F}; }},
      {"empty entry",
       [&](auto& b) { b[std::to_integer<std::size_t>(b[kOffset]) + 1] = std::byte{0}; }},
      {"bad list name", [](auto& b) { b[13] = std::byte{' '}; }},
      {"list named twice",
       [](auto& b) {
         // Renaming ALL to ADS collides with the third list's name.
         b[13] = std::byte{'A'};
         b[14] = std::byte{'D'};
         b[15] = std::byte{'S'};
       }},
  };
  for (const Damage& damage : cases) {
    // Each case damages its own copy of the good file.
    std::vector<std::byte> bytes = good;
    damage.apply(bytes);
    // Parsing alone may succeed when the damage lies inside a list's bytes. Decoding every list
    // makes sure that damage is still refused.
    EXPECT_THROW(
        {
          const DomainListFile file = DomainListFile::parse(bytes);
          for (const std::string& name : file.names()) (void)file.list(name);
        },
        DomainListFileError)
        << damage.name;
  }
}

TEST(GeodataDomainListFile, EveryTruncationIsRefused) {
  const std::vector<std::byte> good = encode_domain_list_file(sample_lists());
  // Every proper prefix, from zero bytes up to one byte short of the whole, must be refused, so no
  // byte of the file may be optional.
  for (std::size_t size = 0; size < good.size(); ++size) {
    const std::vector<std::byte> cut(good.begin(),
                                     good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(
        {
          const DomainListFile file = DomainListFile::parse(cut);
          for (const std::string& name : file.names()) (void)file.list(name);
        },
        DomainListFileError)
        << size;
  }
}

TEST(GeodataDomainListFile, LoadReportsUnreadableFiles) {
  // A missing file must surface as DomainListFileError, not as some other exception type.
  EXPECT_THROW(DomainListFile::load("/nonexistent/zelmor/iran.dat"), DomainListFileError);
}

}  // namespace
}  // namespace zelmor::engine::geodata
