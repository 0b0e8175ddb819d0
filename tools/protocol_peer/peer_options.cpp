/*
 * Turns the command line into PeerOptions. parse_options walks argv once, and each flag takes its
 * argument through the value lambda. An unknown flag, a missing value and the final checks for
 * --user and the TLS certificate all throw std::invalid_argument. from_hex and from_base64url
 * decode the binary arguments: the user UUID, the short ids and the REALITY key.
 */
#include "tools/protocol_peer/peer_options.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace zelmor::peer {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument("not hexadecimal");
}

// Dashes are dropped, so UUID form works: "0011-22" becomes "001122", which decodes to {0x00,
// 0x11, 0x22}.
std::vector<std::uint8_t> from_hex(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c != '-') digits += c;
  }
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd hexadecimal");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(hex_value(digits[i]) << 4 | hex_value(digits[i + 1])));
  }
  return out;
}

// Converts base64url to the standard alphabet and pads the text to a multiple of 4 for
// EVP_DecodeBlock.
std::vector<std::uint8_t> from_base64url(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  std::vector<std::uint8_t> out(text.size());
  const int length =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (length < 0) throw std::invalid_argument("bad base64");
  // EVP_DecodeBlock decodes the padding as zero bytes, so the count is trimmed by the number of
  // '='. A 32-byte key is 43 characters, padded to 44, decoded to 33 bytes, then cut to 32.
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

}  // namespace

PeerOptions parse_options(int argc, char** argv) {
  PeerOptions options;
  bool user = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Advances i past the value, so the loop's ++i then moves to the next flag.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--listen") {
      options.listen = value();
    } else if (flag == "--port") {
      // std::stoi throws on text that is not a number, and parse_options lets that escape as well.
      options.port = static_cast<std::uint16_t>(std::stoi(value()));
    } else if (flag == "--transport") {
      const auto v = value();
      // An unrecognised name falls back to raw here, and to none for --security.
      options.transport = v == "grpc"    ? Transport::grpc
                          : v == "xhttp" ? Transport::xhttp
                                         : Transport::raw;
    } else if (flag == "--security") {
      const auto v = value();
      options.security = v == "tls"       ? Security::tls
                         : v == "reality" ? Security::reality
                                          : Security::none;
    } else if (flag == "--cert") {
      options.cert = value();
    } else if (flag == "--key") {
      options.key = value();
    } else if (flag == "--service") {
      options.service = value();
    } else if (flag == "--path") {
      options.path = value();
    } else if (flag == "--user") {
      // Needs exactly 32 hex digits; dashes anywhere are ignored.
      const auto bytes = from_hex(value());
      if (bytes.size() != 16) throw std::invalid_argument("--user needs a UUID");
      std::copy(bytes.begin(), bytes.end(), options.policy.user.begin());
      user = true;
    } else if (flag == "--allow") {
      const auto v = value();
      const auto slash = v.find('/');
      // A bare address gets prefix length 128.
      options.policy.allowed.emplace_back(
          asio::ip::make_address(v.substr(0, slash)),
          slash == std::string::npos ? 128 : std::stoi(v.substr(slash + 1)));
    } else if (flag == "--host") {
      const auto v = value();
      const auto eq = v.find('=');
      if (eq == std::string::npos) throw std::invalid_argument("--host needs NAME=IP");
      // A later --host for the same name replaces the earlier one.
      options.policy.hosts[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (flag == "--flow") {
      options.policy.vision = value() == "vision";
    } else if (flag == "--reality-private-key") {
      const auto bytes = from_base64url(value());
      if (bytes.size() != 32) throw std::invalid_argument("REALITY key must be 32 bytes");
      std::copy(bytes.begin(), bytes.end(), options.reality_private_key.begin());
    } else if (flag == "--short-id") {
      // Up to 8 bytes, zero-filled at the end: "abcd" becomes ab cd 00 00 00 00 00 00.
      const auto bytes = from_hex(value());
      if (bytes.size() > 8) throw std::invalid_argument("short id too long");
      std::array<std::uint8_t, 8> id{};
      std::copy(bytes.begin(), bytes.end(), id.begin());
      options.short_ids.push_back(id);
    } else if (flag == "--server-name") {
      options.server_names.push_back(value());
    } else if (flag == "--min-client-version") {
      const auto v = value();
      unsigned x = 0, y = 0, z = 0;
      // Each part is cast to one byte.
      if (std::sscanf(v.c_str(), "%u.%u.%u", &x, &y, &z) != 3) {
        throw std::invalid_argument("version is X.Y.Z");
      }
      options.min_client_version = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                    static_cast<std::uint8_t>(z)};
    } else if (flag == "--reality-wrong-signature") {
      options.reality_wrong_signature = true;
    } else if (flag == "--xhttp-delay-even-posts") {
      options.xhttp_delay_even_posts = std::chrono::milliseconds(std::stoi(value()));
    } else if (flag == "--reality-foreign-certificate") {
      options.reality_foreign_certificate = true;
    } else {
      throw std::invalid_argument("unknown option " + flag);
    }
  }
  // These checks run after every flag is read, so flag order does not matter.
  if (!user) throw std::invalid_argument("--user is required");
  if (options.security == Security::tls && options.cert.empty()) {
    throw std::invalid_argument("TLS needs --cert and --key");
  }
  return options;
}

}  // namespace zelmor::peer
