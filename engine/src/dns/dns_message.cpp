/*
 * Converts DNS messages between wire bytes and the Message structs, expanding every compressed
 * name when parsing and writing names uncompressed when serializing. Parsing runs through one
 * Reader, a cursor that latches a failed state on the first out-of-range read or bad name and
 * jumps to the end. Callers can therefore read several fields and check ok() once. RDATA of the
 * name-bearing record types is rebuilt with its names expanded, so a stored record can be written
 * into any later reply. Serialization falls back to smaller forms with the TC bit set when the
 * full message exceeds its cap.
 */
#include "dns/dns_message.hpp"

#include <algorithm>

namespace zelmor::engine::dns {

namespace {

// The fixed header holds the ID, the flags and four section counts, 2 bytes each.
constexpr std::size_t kHeaderSize = 12;
// This is counted as on the wire: each label's length byte plus its bytes, plus 1 for the root
// label.
constexpr std::size_t kMaxNameWire = 255;
// Caps the pointers followed within one name, on top of the backward-only rule.
constexpr std::size_t kMaxPointerJumps = 32;

// Big-endian cursor over one message. After a failure every read returns zero or empty, and ok()
// stays false.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> wire) : wire_(wire) {}

  bool ok() const { return ok_; }
  bool at_end() const { return position_ == wire_.size(); }
  std::size_t position() const { return position_; }

  std::uint16_t u16() {
    if (!need(2)) return 0;
    const std::uint16_t value =
        static_cast<std::uint16_t>(wire_[position_] << 8 | wire_[position_ + 1]);
    position_ += 2;
    return value;
  }
  std::uint32_t u32() {
    // The high half is read into a local first because the operands of | have no fixed evaluation
    // order. A failure in either half leaves the reader failed.
    const std::uint32_t high = u16();
    return high << 16 | u16();
  }
  // Returns a view into the message, valid only while the buffer given to the Reader lives.
  std::span<const std::uint8_t> bytes(std::size_t size) {
    if (!need(size)) return {};
    auto out = wire_.subspan(position_, size);
    position_ += size;
    return out;
  }

  // A possibly compressed name starting at the current position, in dotted form.
  std::string name() {
    std::string out;
    // at walks labels and pointers, while position_ moves only once. It moves past the first
    // pointer, or past the terminating zero when no pointer was met.
    std::size_t at = position_;
    std::size_t wire_size = 1;  // the root label
    std::size_t jumps = 0;
    bool jumped = false;
    while (ok_) {
      if (at >= wire_.size()) return fail();
      const std::uint8_t length = wire_[at];
      // Top bits 11 mark a 14-bit offset pointer. For example, bytes 0xC0 0x0C point to offset 12,
      // the first byte after the header.
      if ((length & 0xC0) == 0xC0) {
        if (at + 1 >= wire_.size()) return fail();
        const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | wire_[at + 1];
        // Only backward pointers: a name can then never loop or grow without bound.
        if (target >= at || ++jumps > kMaxPointerJumps) return fail();
        // Only the first pointer decides where the cursor resumes, two bytes after it; later jumps
        // leave it alone.
        if (!jumped) position_ = at + 2;
        jumped = true;
        at = target;
        continue;
      }
      // Top bits 01 and 10 are not plain labels.
      if (length & 0xC0) return fail();  // reserved label types
      if (length == 0) {
        if (!jumped) position_ = at + 1;
        return out;
      }
      wire_size += length + 1u;
      if (wire_size > kMaxNameWire || at + 1 + length > wire_.size()) return fail();
      if (!out.empty()) out += '.';
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = wire_[at + 1 + i];
        // Host names and service labels only: a dot inside a label or control bytes could
        // not be told apart from the dotted form.
        if (c <= 0x20 || c >= 0x7F || c == '.') return fail();
        out += static_cast<char>(c);
      }
      at += 1 + length;
    }
    return out;
  }

  // Returns an empty string so that name() can return the result directly.
  std::string fail() {
    ok_ = false;
    position_ = wire_.size();
    return {};
  }

 private:
  // The subtraction cannot wrap: position_ never passes wire_.size(), because fail() sets it to
  // exactly that.
  bool need(std::size_t size) {
    if (!ok_ || wire_.size() - position_ < size) {
      fail();
      return false;
    }
    return true;
  }

  std::span<const std::uint8_t> wire_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Writes each dot-separated piece as a length-prefixed label followed by a closing zero. The empty
// name becomes a single zero byte.
void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
               name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
}

// RDATA with embedded names expanded; none when the names in it are malformed.
std::optional<std::vector<std::uint8_t>> expanded_rdata(Reader& reader, std::uint16_t record_type,
                                                        std::size_t size) {
  // This is where the RDATA must end. The names read below are checked against it only after the
  // whole record is read.
  const std::size_t end = reader.position() + size;
  std::vector<std::uint8_t> out;
  auto name = [&] {
    const std::string text = reader.name();
    put_name(out, text);
  };
  // These types are rewritten because their names may point elsewhere in the message, which would
  // mean nothing once the record is copied out.
  switch (record_type) {
    case type::ns:
    case type::cname:
    case type::ptr:
      name();
      break;
    case type::mx:
      // The 16-bit preference comes before the exchange name.
      put_u16(out, reader.u16());
      name();
      break;
    case type::soa: {
      name();
      name();
      // The two names are followed by five 32-bit fields, SERIAL through MINIMUM, so MINIMUM ends
      // up as the last 4 bytes of the expanded data.
      auto rest = reader.bytes(20);
      out.insert(out.end(), rest.begin(), rest.end());
      break;
    }
    default: {
      // Any other type is copied byte for byte, RDLENGTH bytes exactly.
      auto raw = reader.bytes(size);
      if (!reader.ok()) return std::nullopt;
      return std::vector<std::uint8_t>(raw.begin(), raw.end());
    }
  }
  // A record whose names stop short of, or run past, the declared RDLENGTH is rejected.
  if (!reader.ok() || reader.position() != end) return std::nullopt;
  return out;
}

// Appends count records and returns false at the first malformed one. The partly filled vector is
// then discarded by parse_message.
bool read_records(Reader& reader, std::size_t count, std::vector<Record>& records) {
  for (std::size_t i = 0; i < count; ++i) {
    Record record;
    record.name = reader.name();
    record.type = reader.u16();
    record.klass = reader.u16();
    record.ttl = reader.u32();
    const std::uint16_t size = reader.u16();
    // One check covers the owner name and all four fixed fields read above.
    if (!reader.ok()) return false;
    auto data = expanded_rdata(reader, record.type, size);
    if (!data) return false;
    record.data = std::move(*data);
    records.push_back(std::move(record));
  }
  return true;
}

void put_records(std::vector<std::uint8_t>& out, const std::vector<Record>& records) {
  for (const Record& record : records) {
    put_name(out, record.name);
    put_u16(out, record.type);
    put_u16(out, record.klass);
    // The 32-bit TTL goes out as two big-endian halves.
    put_u16(out, static_cast<std::uint16_t>(record.ttl >> 16));
    put_u16(out, static_cast<std::uint16_t>(record.ttl));
    // RDLENGTH is the size of the expanded data, which can exceed what the record had on the wire.
    put_u16(out, static_cast<std::uint16_t>(record.data.size()));
    out.insert(out.end(), record.data.begin(), record.data.end());
  }
}

// Views the same bytes as uint8_t so the Reader can shift and compare them as numbers.
std::span<const std::uint8_t> as_u8(std::span<const std::byte> wire) {
  return {reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()};
}

}  // namespace

// Reads the ID even from a message that fails to parse, as long as the 12 header bytes are
// present.
std::optional<std::uint16_t> message_id(std::span<const std::byte> wire) {
  if (wire.size() < kHeaderSize) return std::nullopt;
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(wire[0]) << 8 |
                                    std::to_integer<unsigned>(wire[1]));
}

std::optional<Message> parse_message(std::span<const std::byte> wire) {
  // No transport carries more: TCP frames it with a 16-bit length.
  if (wire.size() > kMaxMessageSize) return std::nullopt;
  Reader reader(as_u8(wire));
  Message message;
  // Fields read after a failure are 0, so one ok() check after the header is enough.
  message.id = reader.u16();
  message.flags = reader.u16();
  const std::size_t questions = reader.u16();
  const std::size_t answers = reader.u16();
  const std::size_t authorities = reader.u16();
  const std::size_t additionals = reader.u16();
  if (!reader.ok()) return std::nullopt;
  // Each question takes at least 5 bytes and each record 11: counts beyond that are lies, and
  // reserving for them would let a 12-byte message claim a lot of memory.
  if (questions * 5 + (answers + authorities + additionals) * 11 > wire.size()) return std::nullopt;
  // The check above allows at most wire.size() / 5 questions, at most 13107 for the largest
  // message.
  message.questions.reserve(questions);
  for (std::size_t i = 0; i < questions; ++i) {
    Question question;
    question.name = reader.name();
    question.type = reader.u16();
    question.klass = reader.u16();
    if (!reader.ok()) return std::nullopt;
    message.questions.push_back(std::move(question));
  }
  // Sections are read in wire order, and the message must end exactly after the last additional
  // record.
  if (!read_records(reader, answers, message.answers) ||
      !read_records(reader, authorities, message.authorities) ||
      !read_records(reader, additionals, message.additionals) || !reader.at_end()) {
    return std::nullopt;
  }
  return message;
}

std::vector<std::byte> serialize_message(const Message& message, std::optional<std::size_t> limit) {
  std::vector<std::uint8_t> out;
  // Clears out and starts over on each call, discarding an earlier attempt that was too large.
  // With questions set to false, only the bare header remains.
  auto header = [&](std::uint16_t flags, bool records, bool questions = true) {
    out.clear();
    put_u16(out, message.id);
    put_u16(out, flags);
    put_u16(out, static_cast<std::uint16_t>(questions ? message.questions.size() : 0));
    put_u16(out, static_cast<std::uint16_t>(records ? message.answers.size() : 0));
    put_u16(out, static_cast<std::uint16_t>(records ? message.authorities.size() : 0));
    put_u16(out, static_cast<std::uint16_t>(records ? message.additionals.size() : 0));
    for (const Question& question : message.questions) {
      if (!questions) break;
      put_name(out, question.name);
      put_u16(out, question.type);
      put_u16(out, question.klass);
    }
  };
  // The first attempt writes everything, with the flags as given.
  header(message.flags, true);
  put_records(out, message.answers);
  put_records(out, message.authorities);
  put_records(out, message.additionals);
  // Without a UDP limit the message still has to fit the 16-bit length of TCP framing: names
  // are kept expanded, so a reply can grow well past the size it had on the wire.
  const std::size_t cap = std::min(limit.value_or(kMaxMessageSize), kMaxMessageSize);
  // The second attempt keeps the header and questions, with all record counts set to 0. For
  // example, a 700-byte reply against a 512-byte UDP limit takes this path.
  if (out.size() > cap) header(message.flags | 0x0200, false);  // TC
  // Many questions with compressed names can outgrow the limit on their own.
  if (out.size() > cap) header(message.flags | 0x0200, false, false);
  // Copies the bytes into std::byte for the span-of-byte interfaces used by callers.
  std::vector<std::byte> bytes(out.size());
  std::transform(out.begin(), out.end(), bytes.begin(),
                 [](std::uint8_t b) { return std::byte{b}; });
  return bytes;
}

// Only the answer section is searched, and only A and AAAA records whose data has the exact
// address length. CNAMEs and other records are skipped.
std::vector<std::vector<std::uint8_t>> answer_addresses(const Message& message) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const Record& record : message.answers) {
    if ((record.type == type::a && record.data.size() == 4) ||
        (record.type == type::aaaa && record.data.size() == 16)) {
      out.push_back(record.data);
    }
  }
  return out;
}

}  // namespace zelmor::engine::dns
