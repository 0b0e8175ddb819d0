/*
 * Reads and writes the binary domain-list format: a 12-byte header (magic, version, zero flags,
 * list count), a directory with one record per list giving its name, entry count, offset and byte
 * size, then the lists' entries. parse keeps the whole buffer and checks the header and every
 * directory record against it. list decodes one list's entries from that buffer only when asked.
 * encode_domain_list_file writes the directory with zero offsets and sizes, then the entries, and
 * patches each record once its list's position is known; every integer is little-endian, through
 * Reader and Writer.
 */
#include "geodata/domain_list_file.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <unordered_set>

namespace zelmor::engine::geodata {

namespace {

constexpr std::string_view kMagic = "ZDLF";
constexpr std::uint16_t kVersion = 1;
// Must equal what parse reads before the directory: 4 bytes of magic, 2 of version, 2 of flags and
// 4 of count.
constexpr std::size_t kHeaderSize = 12;
// An entry's length is stored in a u16, so no value can be longer than this.
constexpr std::size_t kMaxValueSize = 0xFFFF;
// A list name is short, printable ASCII without spaces; it is matched case-insensitively.
constexpr std::size_t kMaxNameSize = 64;
// The most lists one file may name; real files hold a handful to about 1,500. Without a bound
// a small file could name millions, each checked against the others.
constexpr std::size_t kMaxLists = 4096;
// The largest file accepted; real files are a few MB.
constexpr std::uintmax_t kMaxFileSize = 256u * 1024 * 1024;

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

// Accepts 1 to 64 characters, each printable ASCII other than space; bytes at or above 0x7F fail
// whether char is signed or not.
bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameSize &&
         std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Reads little-endian integers and raw text from a span, moving a position forward; any read past
// the end throws "truncated".
class Reader {
 public:
  explicit Reader(std::span<const std::byte> data) : data_(data) {}

  std::size_t position() const { return position_; }
  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
  std::uint16_t u16() {
    auto b = take(2);
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[0]) |
                                      std::to_integer<unsigned>(b[1]) << 8);
  }
  std::uint32_t u32() {
    auto b = take(4);
    std::uint32_t value = 0;
    // Builds the value from the last byte down, so the bytes 01 00 00 00 give 1.
    for (int i = 3; i >= 0; --i) value = value << 8 | std::to_integer<std::uint32_t>(b[i]);
    return value;
  }
  std::string text(std::size_t size) {
    auto b = take(size);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }

 private:
  std::span<const std::byte> take(std::size_t size) {
    // Subtracting cannot wrap because position_ never passes data_.size(), so even a huge size is
    // rejected instead of overflowing.
    if (data_.size() - position_ < size) throw DomainListFileError("domain list file is truncated");
    auto out = data_.subspan(position_, size);
    position_ += size;
    return out;
  }

  std::span<const std::byte> data_;
  std::size_t position_ = 0;
};

class Writer {
 public:
  void u8(std::uint8_t value) { out_.push_back(std::byte{value}); }
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value));
    u8(static_cast<std::uint8_t>(value >> 8));
  }
  void u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void text(std::string_view value) {
    for (char c : value) u8(static_cast<std::uint8_t>(c));
  }
  // Overwrites four bytes already written at `at`; the encoder uses it for offsets and sizes known
  // only later.
  void patch_u32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      out_[at + i] = std::byte{static_cast<std::uint8_t>(value >> (8 * i))};
  }
  std::size_t size() const { return out_.size(); }
  std::vector<std::byte> take() { return std::move(out_); }

 private:
  std::vector<std::byte> out_;
};

// Offsets, sizes and counts are stored as u32; larger values throw instead of being truncated.
std::uint32_t checked_u32(std::size_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    throw DomainListFileError("domain list file is too large");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

DomainListFile DomainListFile::parse(std::vector<std::byte> bytes) {
  DomainListFile file;
  file.bytes_ = std::move(bytes);
  Reader in(file.bytes_);
  // A file shorter than four bytes throws "truncated" from the read before this comparison.
  if (in.text(kMagic.size()) != kMagic) throw DomainListFileError("not a domain list file");
  if (in.u16() != kVersion) throw DomainListFileError("unsupported domain list file version");
  if (in.u16() != 0) throw DomainListFileError("unsupported domain list file flags");
  const std::uint32_t count = in.u32();
  if (count > kMaxLists) throw DomainListFileError("domain list file names too many lists");
  // Each directory record takes at least 14 bytes, which bounds the reservation below.
  if (count > (file.bytes_.size() - kHeaderSize) / 14) {
    throw DomainListFileError("domain list file directory is truncated");
  }
  file.directory_.reserve(count);
  std::unordered_set<std::string> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    Directory record;
    // The name's length byte comes first; a zero length gives an empty name, which valid_name
    // rejects.
    record.name = in.text(in.u8());
    if (!valid_name(record.name)) throw DomainListFileError("domain list file has a bad list name");
    record.count = in.u32();
    record.offset = in.u32();
    record.size = in.u32();
    // Names are compared in upper case, so "Iran" and "IRAN" count as the same list, as they do in
    // list().
    if (!seen.insert(upper(record.name)).second) {
      throw DomainListFileError("domain list file names a list twice");
    }
    // Every entry takes at least 4 bytes (type, length, one character).
    if (record.offset > file.bytes_.size() || record.size > file.bytes_.size() - record.offset ||
        record.count > record.size / 4) {
      // Offset is checked before size is subtracted from what lies past it, so nothing wraps. The
      // count bound is 4 bytes per entry: 1 type byte, 2 length bytes and at least one character.
      // A 10-byte list can hold at most 2 entries.
      throw DomainListFileError("domain list file has a list outside the file");
    }
    file.directory_.push_back(std::move(record));
  }
  // The position now marks the directory's end. A non-empty list starting before it would overlap
  // the header or directory, but an empty list's offset is not checked against it.
  for (const Directory& record : file.directory_) {
    if (record.offset < in.position() && record.size > 0) {
      throw DomainListFileError("domain list file has a list inside its directory");
    }
  }
  return file;
}

DomainListFile DomainListFile::load(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw DomainListFileError("domain list file cannot be read");
  // The size is checked before the buffer is allocated, so a huge file is never read into memory.
  if (size > kMaxFileSize) throw DomainListFileError("domain list file is too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DomainListFileError("domain list file cannot be read");
  std::vector<std::byte> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read, such as from a file that shrank after its size was taken, is reported like any
  // other read failure.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw DomainListFileError("domain list file cannot be read");
  }
  return parse(std::move(bytes));
}

std::vector<std::string> DomainListFile::names() const {
  std::vector<std::string> out;
  out.reserve(directory_.size());
  for (const Directory& record : directory_) out.push_back(record.name);
  return out;
}

// Finds the list by a linear scan of upper-cased names. Its Reader covers only that list's bytes,
// so a bad entry length throws "truncated" and never reads into the next list.
std::optional<std::vector<DomainEntry>> DomainListFile::list(std::string_view name) const {
  const std::string wanted = upper(name);
  auto it = std::find_if(directory_.begin(), directory_.end(),
                         [&](const Directory& record) { return upper(record.name) == wanted; });
  if (it == directory_.end()) return std::nullopt;
  Reader in(std::span<const std::byte>(bytes_).subspan(it->offset, it->size));
  std::vector<DomainEntry> entries;
  entries.reserve(it->count);
  for (std::uint32_t i = 0; i < it->count; ++i) {
    DomainEntry entry;
    const std::uint8_t type = in.u8();
    // Codes above regexp (3) have no EntryType.
    if (type > static_cast<std::uint8_t>(EntryType::regexp)) {
      throw DomainListFileError("domain list file has an unknown entry type");
    }
    entry.type = static_cast<EntryType>(type);
    entry.value = in.text(in.u16());
    if (entry.value.empty()) throw DomainListFileError("domain list file has an empty entry");
    entries.push_back(std::move(entry));
  }
  // All count entries must use up the list's bytes exactly; any bytes left over reject the list.
  if (in.position() != it->size) {
    throw DomainListFileError("domain list file has a list of the wrong size");
  }
  return entries;
}

std::vector<std::byte> encode_domain_list_file(std::span<const DomainList> lists) {
  Writer out;
  out.text(kMagic);
  out.u16(kVersion);
  out.u16(0);
  // The check comes after the header is written, but throwing discards the partial output anyway.
  if (lists.size() > kMaxLists) throw DomainListFileError("too many lists");
  out.u32(checked_u32(lists.size()));
  std::vector<std::size_t> patch_at;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const std::string& name = lists[i].name;
    if (!valid_name(name)) throw DomainListFileError("bad list name");
    if (!seen.insert(upper(name)).second) throw DomainListFileError("duplicate list name");
    // valid_name caps names at 64 bytes, so the length fits the u8.
    out.u8(static_cast<std::uint8_t>(name.size()));
    // Names are stored in upper case, so names() on the file read back returns them in upper case.
    out.text(upper(name));
    out.u32(checked_u32(lists[i].entries.size()));
    // Remembers where this record's offset field sits; its size field follows 4 bytes later.
    patch_at.push_back(out.size());
    out.u32(0);  // offset, patched below
    out.u32(0);  // size, patched below
  }
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const std::size_t start = out.size();
    for (const DomainEntry& entry : lists[i].entries) {
      // Limiting values to 1 to 65535 bytes keeps the u16 length cast exact and matches the
      // empty-entry check in list().
      if (entry.value.empty() || entry.value.size() > kMaxValueSize) {
        throw DomainListFileError("entry of a bad length");
      }
      out.u8(static_cast<std::uint8_t>(entry.type));
      out.u16(static_cast<std::uint16_t>(entry.value.size()));
      out.text(entry.value);
    }
    // The list's offset is where its entries began; its size is the bytes written since.
    out.patch_u32(patch_at[i], checked_u32(start));
    out.patch_u32(patch_at[i] + 4, checked_u32(out.size() - start));
  }
  return out.take();
}

}  // namespace zelmor::engine::geodata
