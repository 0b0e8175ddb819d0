/*
 * Encodes and decodes the mux frames described in the header. append_frame writes the metadata
 * length as a zero placeholder and patches it once the address and extra bytes are in.
 * decode_frame works on a buffer that may hold only part of a frame: it returns nothing until the
 * whole frame is there, and throws through bad for anything it cannot read. The address in the
 * metadata is a network byte followed by the VLESS address form, which append_vless_address writes
 * and read_address parses back.
 */
#include "outbound/mux_frame.hpp"

#include "outbound/vless_header.hpp"
#include "transport/transport_error.hpp"

#include <boost/asio/ip/address.hpp>

namespace zelmor::engine::mux {

namespace {

// Network byte that precedes the address in the metadata; the decoder refuses any other value.
constexpr std::uint8_t kNetworkTcp = 0x01;
constexpr std::uint8_t kNetworkUdp = 0x02;

// Writes the low 16 bits of value, high byte first; callers keep value within 16 bits.
void put16(std::vector<std::byte>& out, std::size_t value) {
  out.push_back(static_cast<std::byte>(value >> 8));
  out.push_back(static_cast<std::byte>(value & 0xff));
}

// Reads two bytes at `at`, big-endian; the caller has already checked that both are in range.
std::size_t get16(std::span<const std::byte> in, std::size_t at) {
  return std::to_integer<std::size_t>(in[at]) << 8 | std::to_integer<std::size_t>(in[at + 1]);
}

// Every decode error is thrown from here as bad_response, with its text prefixed by "mux: ".
[[noreturn]] void bad(const char* what) {
  fail(TransportError::bad_response, std::string("mux: ") + what);
}

// An IPv4 or IPv6 address (Address) from the front of `rest`, or a bad frame when it is short.
template <typename Address>
boost::asio::ip::address read_ip(std::span<const std::byte> rest) {
  typename Address::bytes_type bytes{};
  if (rest.size() < bytes.size()) bad("address overruns the metadata");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = std::to_integer<unsigned char>(rest[i]);
  }
  return boost::asio::ip::address(Address(bytes));
}

// Reads network, port and address from the front of `meta`; returns the bytes it took.
std::size_t read_address(std::span<const std::byte> meta, Destination& out) {
  // Network, two port bytes and the address type come first, so all four must be there before any
  // of them is read.
  if (meta.size() < 4) bad("address overruns the metadata");
  const auto network = std::to_integer<std::uint8_t>(meta[0]);
  if (network != kNetworkTcp && network != kNetworkUdp) bad("unknown network");
  out.network = network == kNetworkTcp ? Network::tcp : Network::udp;
  out.port = static_cast<std::uint16_t>(get16(meta, 1));
  const auto type = std::to_integer<std::uint8_t>(meta[3]);
  const auto rest = meta.subspan(4);
  if (type == kAddressIpv4) {
    out.host = read_ip<boost::asio::ip::address_v4>(rest);
    // Bytes taken are the four fixed ones plus the address, and for a domain also its length byte:
    // a 9-byte name takes 4 + 1 + 9 = 14.
    return 4 + 4;
  }
  if (type == kAddressIpv6) {
    out.host = read_ip<boost::asio::ip::address_v6>(rest);
    return 4 + 16;
  }
  if (type == kAddressDomain) {
    if (rest.empty()) bad("address overruns the metadata");
    const auto length = std::to_integer<std::size_t>(rest[0]);
    // An empty domain is refused in the same way as a truncated one.
    if (length == 0 || rest.size() < 1 + length) bad("address overruns the metadata");
    out.host = std::string(reinterpret_cast<const char*>(rest.data() + 1), length);
    return 4 + 1 + length;
  }
  bad("unknown address type");
}

}  // namespace

void append_frame(std::vector<std::byte>& out, const FrameHeader& header,
                  std::span<const std::byte> data, bool with_data) {
  if (data.size() > kMaxData) fail(TransportError::invalid_settings, "mux: data too long");
  const std::size_t start = out.size();
  put16(out, 0);  // the metadata's length, known at the end
  put16(out, header.session);
  out.push_back(static_cast<std::byte>(header.status));
  out.push_back(static_cast<std::byte>(header.option | (with_data ? kOptionData : 0)));
  if (header.address) {
    // If the address cannot be written, the partial frame is cut off again, so `out` keeps only
    // the frames appended before this one.
    try {
      out.push_back(static_cast<std::byte>(header.address->network == Network::tcp ? kNetworkTcp
                                                                                   : kNetworkUdp));
      append_vless_address(out, *header.address);
    } catch (...) {
      out.resize(start);
      throw;
    }
  }
  out.insert(out.end(), header.extra.begin(), header.extra.end());
  // Counts everything after the 2-byte length: with no address and no extra this is 4 (session,
  // status, option).
  const std::size_t meta = out.size() - start - 2;
  out[start] = static_cast<std::byte>(meta >> 8);
  out[start + 1] = static_cast<std::byte>(meta & 0xff);
  if (with_data) {
    // With with_data set, the length is written even for empty data, so a zero-length data part
    // follows.
    put16(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
  }
}

std::optional<Frame> decode_frame(std::span<const std::byte> input) {
  if (input.size() < 2) return std::nullopt;
  const std::size_t meta_length = get16(input, 0);
  // The length is checked as soon as its two bytes are there, so a bad frame fails without waiting
  // for the rest of it.
  if (meta_length < kFixedMeta || meta_length > kMaxMeta) bad("bad metadata length");
  if (input.size() < 2 + meta_length) return std::nullopt;
  const auto meta = input.subspan(2, meta_length);
  Frame frame;
  frame.header.session = static_cast<std::uint16_t>(get16(meta, 0));
  const auto status = std::to_integer<std::uint8_t>(meta[2]);
  // Only open, keep, end and keep_alive (1 to 4) are known statuses.
  if (status < 0x01 || status > 0x04) bad("unknown status");
  frame.header.status = static_cast<Status>(status);
  frame.header.option = std::to_integer<std::uint8_t>(meta[3]);
  // Metadata beyond the fixed four bytes starts with an address; whatever follows the address is
  // kept as extra and still points into input.
  if (meta_length > kFixedMeta) {
    Destination address;
    const std::size_t used = read_address(meta.subspan(kFixedMeta), address);
    frame.header.address = std::move(address);
    frame.header.extra = meta.subspan(kFixedMeta + used);
  }
  std::size_t size = 2 + meta_length;
  if ((frame.header.option & kOptionData) != 0) {
    // Both the data length and the data itself must be in input; otherwise the whole frame waits
    // for more bytes.
    if (input.size() < size + 2) return std::nullopt;
    const std::size_t data_length = get16(input, size);
    if (input.size() < size + 2 + data_length) return std::nullopt;
    frame.data = input.subspan(size + 2, data_length);
    size += 2 + data_length;
  }
  // Size covers the length field, the metadata and any data part: 2 + 4 + 2 + 100 = 108 for a
  // frame with no address carrying 100 bytes.
  frame.size = size;
  return frame;
}

}  // namespace zelmor::engine::mux
