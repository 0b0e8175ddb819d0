#pragma once

// The engine's configuration model: what a configuration text says, already validated.
// `parse_config` (config_parser.hpp) is the only way to build one from text; every value in
// here has been checked (ranges, references between tags, address syntax), so consumers can
// use it without re-validating.

#include "net/destination.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelmor::engine::config {

// ---------------------------------------------------------------------------------------------
// Small parsed value types

// An address with a prefix length, e.g. "172.28.199.1/30" or "::/0". The address is kept as
// written (a gateway's own address is not the network address); `contains` masks both sides.
struct Cidr {
  boost::asio::ip::address address;
  std::uint8_t prefix = 0;

  static std::optional<Cidr> parse(std::string_view text);
  // A bare address ("1.2.3.4") becomes a host prefix (/32 or /128).
  static std::optional<Cidr> parse_address_or_cidr(std::string_view text);
  bool contains(const boost::asio::ip::address& candidate) const;
  std::string to_string() const;

  friend bool operator==(const Cidr&, const Cidr&) = default;
};

// An inclusive range of ports; "53" is {53, 53}.
struct PortRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  friend bool operator==(const PortRange&, const PortRange&) = default;
};

// "53", "1000-2000" or "53,443,8000-8080".
struct PortList {
  std::vector<PortRange> ranges;

  static std::optional<PortList> parse(std::string_view text);
  bool contains(std::uint16_t port) const;
  friend bool operator==(const PortList&, const PortList&) = default;
};

// An inclusive range of integers written "N" or "N-M" (fragment sizes, paddings).
struct IntRange {
  std::int64_t min = 0;
  std::int64_t max = 0;
  friend bool operator==(const IntRange&, const IntRange&) = default;
};

// ---------------------------------------------------------------------------------------------
// Outbounds

enum class Flow : std::uint8_t {
  none,
  xtls_rprx_vision,
  // Sent on the wire as "xtls-rprx-vision"; the suffix only changes how UDP/443 is treated.
  xtls_rprx_vision_udp443,
};

struct VlessSettings {
  std::string address;  // host name or IP literal, without brackets
  std::uint16_t port = 0;
  std::string id;                       // as configured: a UUID or a 1-30 character id
  std::array<std::uint8_t, 16> uuid{};  // the 16 bytes sent on the wire (name-based for short ids)
  Flow flow = Flow::none;
  // "encryption" is always "none" for VLESS; anything else is refused by the parser.
};

enum class RawHeader : std::uint8_t { none };

struct RawSettings {
  RawHeader header = RawHeader::none;
};

struct WsSettings {
  std::string path = "/";
  std::string host;  // empty: the TLS server name, else the address
  std::map<std::string, std::string> headers;
};

struct HttpUpgradeSettings {
  std::string path = "/";
  std::string host;
  std::map<std::string, std::string> headers;
};

struct GrpcSettings {
  std::string service_name;
  bool multi_mode = false;
  std::string authority;  // empty: the TLS server name, else the address
};

enum class XhttpMode : std::uint8_t { auto_mode, packet_up, stream_up, stream_one };

struct XhttpSettings {
  std::string path = "/";
  std::string host;
  XhttpMode mode = XhttpMode::auto_mode;
  std::map<std::string, std::string> headers;
  IntRange padding_bytes{100, 1000};               // "xPaddingBytes"
  bool no_grpc_header = false;                     // "noGRPCHeader"
  IntRange max_each_post_bytes{1000000, 1000000};  // "scMaxEachPostBytes"
  IntRange min_posts_interval_ms{30, 30};          // "scMinPostsIntervalMs"
};

using Transport =
    std::variant<RawSettings, WsSettings, HttpUpgradeSettings, GrpcSettings, XhttpSettings>;

struct NoSecurity {};

struct TlsSettings {
  std::string server_name;  // empty: the outbound's address
  std::vector<std::string> alpn;
  std::string fingerprint;  // empty: the engine's default ClientHello
  // Kept so the bridge can refuse such profiles; the engine itself never skips verification
  // unless this is set, and the bridge never lets it through.
  bool allow_insecure = false;
};

struct RealitySettings {
  std::string server_name;
  std::array<std::uint8_t, 32> public_key{};  // X25519, from unpadded base64url "publicKey"
  std::string public_key_text;
  std::array<std::uint8_t, 8> short_id{};  // hex "shortId", right-padded with zeros
  std::string short_id_text;
  std::string spider_x;  // empty or starting with "/"
  std::string fingerprint;
};

using Security = std::variant<NoSecurity, TlsSettings, RealitySettings>;

struct Sockopt {
  std::optional<std::string> dialer_proxy;    // tag of the outbound that makes the connection
  std::optional<std::string> interface_name;  // physical interface to bind to
  friend bool operator==(const Sockopt&, const Sockopt&) = default;
};

struct StreamSettings {
  Transport transport = RawSettings{};
  Security security = NoSecurity{};
  Sockopt sockopt;
};

// Flows multiplexed over a few connections with the VLESS mux command ("mux"). Off when absent.
// Vision outbounds keep a connection per TCP flow whatever this says: the flow forbids mux.
struct Mux {
  bool enabled = false;
  int concurrency = 8;  // sessions per connection, within 1..1024
};

struct VlessOutbound {
  VlessSettings settings;
  StreamSettings stream;
  Mux mux;
};

enum class FragmentPackets : std::uint8_t { tls_hello, range };

// Splits the first bytes of each connection into small TCP segments.
struct Fragment {
  IntRange length;    // bytes per piece, within 1..2048
  IntRange interval;  // milliseconds between pieces, within 0..500
  FragmentPackets packets = FragmentPackets::tls_hello;
  IntRange packet_range;  // which writes are split when packets == range, within 1..64
};

struct FreedomOutbound {
  std::optional<Fragment> fragment;
  Sockopt sockopt;
};

// Answers DNS queries that routing sends to it, using the "dns" section.
struct DnsOutbound {};

struct Outbound {
  std::string tag;  // may be empty; tags that are set are unique
  std::variant<VlessOutbound, FreedomOutbound, DnsOutbound> protocol;

  const Sockopt& sockopt() const;
};

// ---------------------------------------------------------------------------------------------
// Inbounds

enum class SniffProtocol : std::uint8_t { http, tls, quic };

struct Sniffing {
  bool enabled = false;
  std::vector<SniffProtocol> dest_override;
  bool route_only = false;
};

struct TunSettings {
  int mtu = 1500;
  std::string desc;                             // adapter name
  std::vector<Cidr> gateway;                    // the adapter's own addresses with their prefixes
  std::vector<boost::asio::ip::address> dns;    // resolvers the system is pointed at
  std::vector<Cidr> auto_system_routing_table;  // routes sent into the adapter
  // "auto": the engine picks the physical interface; otherwise an interface name.
  std::string auto_outbounds_interface;
};

struct TunInbound {
  std::string tag;
  std::uint16_t port = 0;
  TunSettings settings;
  std::optional<Sniffing> sniffing;
};

// ---------------------------------------------------------------------------------------------
// DNS

enum class QueryStrategy : std::uint8_t { use_ip, use_ipv4, use_ipv6 };

struct DnsServer {
  enum class Kind : std::uint8_t { udp, https };
  Kind kind = Kind::udp;
  Destination endpoint;  // port defaults: 53 for udp, 443 for https
  std::string path;      // https only, starts with "/"
  std::string text;      // as configured, for error texts
};

struct DnsConfig {
  std::string tag;
  QueryStrategy query_strategy = QueryStrategy::use_ip;
  bool enable_parallel_query = false;
  std::vector<DnsServer> servers;
};

// ---------------------------------------------------------------------------------------------
// Routing

enum class DomainStrategy : std::uint8_t { as_is, ip_if_non_match };

struct DomainPattern {
  enum class Kind : std::uint8_t {
    keyword,   // "keyword:x" or a plain "x": substring
    domain,    // "domain:x": x and its subdomains
    full,      // "full:x": exactly x
    regexp,    // "regexp:x": ECMAScript regular expression
    external,  // "ext:file:list" (and "geosite:list" = "ext:geosite.dat:list")
  };
  Kind kind = Kind::keyword;
  std::string value;  // lower-cased for the name kinds; the list name for external
  std::string file;   // external only: a plain file name inside the asset directory
  friend bool operator==(const DomainPattern&, const DomainPattern&) = default;
};

struct RoutingRule {
  std::vector<std::string> inbound_tags;  // names inbounds or the dns section's tag
  std::optional<Network> network;         // absent: both; "tcp,udp" is also absent
  std::optional<PortList> port;
  std::vector<DomainPattern> domain;
  std::vector<Cidr> ip;
  std::string outbound_tag;
};

struct RoutingConfig {
  DomainStrategy domain_strategy = DomainStrategy::as_is;
  bool hybrid_domain_matcher = false;  // "domainMatcher": "hybrid"
  std::vector<RoutingRule> rules;
};

// ---------------------------------------------------------------------------------------------

enum class LogLevel : std::uint8_t { debug, info, warning, error, none };

struct Config {
  LogLevel log_level = LogLevel::warning;
  std::vector<Outbound> outbounds;  // traffic that no rule matches goes to the first
  std::vector<TunInbound> inbounds;
  std::optional<DnsConfig> dns;
  std::optional<RoutingConfig> routing;
  std::optional<std::string> assets_dir;  // "env"."ZELMOR_ENGINE_ASSETS"

  // The outbound with this tag, or nullptr.
  const Outbound* find_outbound(std::string_view tag) const;
};

// The environment key that points the engine at its domain-list files.
inline constexpr std::string_view kAssetsEnvKey = "ZELMOR_ENGINE_ASSETS";

}  // namespace zelmor::engine::config
