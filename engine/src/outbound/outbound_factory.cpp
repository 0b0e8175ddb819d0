/*
 * Turns the outbound entries of a parsed configuration into Outbound objects and finds them again
 * by tag. Freedom and DNS entries are built at once. A VLESS entry is built on top of a dialer:
 * either a fresh freedom outbound, or the already built outbound that its dialerProxy names. For
 * this reason build_outbounds repeats passes over the entries until all of them are built. The
 * resulting set keeps configuration order, and first() is its front.
 */
#include "outbound/outbound_factory.hpp"

#include "outbound/freedom_outbound.hpp"
#include "outbound/vless_outbound.hpp"
#include "transport/transport_error.hpp"

#include <map>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// Stands in for the DNS answerer when the engine has none (latency tests).
class UnavailableOutbound final : public Outbound {
 public:
  // Holds the tag and the text that every connection attempt fails with.
  UnavailableOutbound(std::string tag, std::string reason)
      : tag_(std::move(tag)), reason_(std::move(reason)) {}
  const std::string& tag() const override { return tag_; }
  // Every TCP or UDP attempt fails as unsupported, with the stored reason.
  asio::awaitable<std::unique_ptr<ByteStream>> connect(const Destination&) override {
    fail(TransportError::unsupported, reason_);
  }
  asio::awaitable<std::unique_ptr<DatagramPath>> open_udp(const Destination&) override {
    fail(TransportError::unsupported, reason_);
  }

 private:
  std::string tag_;
  std::string reason_;
};

// An interface named in the outbound's own sockopt wins over the engine-wide default.
std::string interface_for(const config::Sockopt& sockopt, const OutboundEnvironment& environment) {
  return sockopt.interface_name.value_or(environment.default_interface);
}

}  // namespace

// Linear search in configuration order; with duplicate tags the first one is returned.
std::shared_ptr<Outbound> OutboundSet::find(std::string_view tag) const {
  for (const auto& outbound : outbounds_) {
    if (outbound->tag() == tag) return outbound;
  }
  return nullptr;
}

std::shared_ptr<Outbound> OutboundSet::first() const {
  return outbounds_.empty() ? nullptr : outbounds_.front();
}

OutboundSet build_outbounds(const config::Config& config, const OutboundEnvironment& given) {
  // Copied so that filling in a default TLS context leaves the caller's environment untouched.
  OutboundEnvironment environment = given;
  // Every TLS connection needs a context; a caller that brings none gets the system's.
  if (!environment.tls) environment.tls = std::make_shared<TlsContext>();
  const std::size_t count = config.outbounds.size();
  std::vector<std::shared_ptr<Outbound>> built(count);
  std::map<std::string, std::size_t, std::less<>> index_of_tag;
  for (std::size_t i = 0; i < count; ++i) {
    // emplace keeps the first index for a repeated tag, which matches find; untagged outbounds
    // cannot be named by dialerProxy.
    if (!config.outbounds[i].tag.empty()) index_of_tag.emplace(config.outbounds[i].tag, i);
  }

  // Outbounds that need no other come first; a VLESS outbound waits for the outbound its
  // "dialerProxy" names. Each round builds at least one, or the references form a cycle.
  std::size_t remaining = count;
  while (remaining > 0) {
    std::size_t progress = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Already built in an earlier round.
      if (built[i]) continue;
      const config::Outbound& outbound = config.outbounds[i];
      if (const auto* freedom = std::get_if<config::FreedomOutbound>(&outbound.protocol)) {
        built[i] = std::make_shared<FreedomOutbound>(outbound.tag, freedom->fragment,
                                                     interface_for(freedom->sockopt, environment),
                                                     environment.connect_timeout);
      } else if (std::holds_alternative<config::DnsOutbound>(outbound.protocol)) {
        built[i] = environment.make_dns ? environment.make_dns(outbound.tag)
                                        : std::make_shared<UnavailableOutbound>(
                                              outbound.tag, "no DNS answerer in this engine");
      } else {
        // Anything that is neither freedom nor DNS is taken as VLESS here.
        const auto& vless = std::get<config::VlessOutbound>(outbound.protocol);
        std::shared_ptr<Outbound> dialer;
        if (const auto& proxy = vless.stream.sockopt.dialer_proxy) {
          const auto found = index_of_tag.find(*proxy);
          if (found == index_of_tag.end()) {
            // An unknown tag fails the whole build, not only this outbound.
            fail(TransportError::invalid_settings, "dialerProxy names no outbound");
          }
          dialer = built[found->second];
          // Skipping here leaves progress and remaining unchanged, so this entry is tried again in
          // the next round.
          if (!dialer) continue;  // built in a later round
        } else {
          // Without dialerProxy the VLESS server is reached directly, through an untagged freedom
          // outbound on the interface from this outbound's sockopt.
          dialer = std::make_shared<FreedomOutbound>(
              std::string(), std::nullopt, interface_for(vless.stream.sockopt, environment),
              environment.connect_timeout);
        }
        built[i] =
            std::make_shared<VlessOutbound>(outbound.tag, vless, std::move(dialer), environment.tls,
                                            environment.handshake_timeout, environment.http_reuse);
      }
      ++progress;
      --remaining;
    }
    // A round that builds nothing means every remaining VLESS entry waits on another unbuilt one:
    // for example, A names B and B names A, or an entry names itself.
    if (progress == 0)
      fail(TransportError::invalid_settings, "dialerProxy references form a cycle");
  }
  return OutboundSet(std::move(built));
}

}  // namespace zelmor::engine
