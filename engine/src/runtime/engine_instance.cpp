#include "runtime/engine_instance.hpp"
#include "zelmor/engine/log.hpp"

#include "dns/dns_outbound.hpp"
#include "dns/dns_resolver.hpp"
#include "dns/doh_client.hpp"
#include "net/idle_memory_release.hpp"
#include "outbound/outbound_factory.hpp"
#include "routing/router_builder.hpp"
#include "runtime/inbound_routing.hpp"
#include "runtime/stream_relay.hpp"
#include "system/adapter_network.hpp"
#include "system/route_plan.hpp"
#include "transport/tcp_stream.hpp"
#include "transport/tls_context.hpp"
#include "tun/tun_inbound.hpp"
#include "zelmor/engine/upstream_interface.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <zelmor/engine/sized_thread.hpp>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace zelmor::engine::runtime {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// How long stop() lets connections unwind after closing them before it stops the loop.
constexpr std::chrono::seconds kStopGrace{3};
// How often the loop looks whether the tunnel has gone quiet, to give memory back: a spell of
// one to two looks without traffic.
constexpr std::chrono::milliseconds kQuietLook{500};
// The listener may briefly refuse an address the kernel is still installing.
constexpr int kBindAttempts = 40;
constexpr std::chrono::milliseconds kBindRetry{50};

tun::IpBytes bytes_of(const asio::ip::address& address) {
  tun::IpBytes out{};
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.begin());
  } else {
    out = address.to_v6().to_bytes();
  }
  return out;
}

// The next address after the adapter's own one must still be inside its prefix (and not the
// IPv4 broadcast): it is the NAT's fake client.
tun::SystemStack::FamilyPlan plan_family(const config::Cidr& gateway, std::uint16_t port) {
  tun::SystemStack::FamilyPlan plan;
  plan.listener = bytes_of(gateway.address);
  plan.listener_port = port;
  plan.fake_client = plan.listener;
  const std::size_t size = gateway.address.is_v4() ? 4 : 16;
  for (std::size_t i = size; i-- > 0;) {
    if (++plan.fake_client[i] != 0) break;
  }
  const config::Cidr fake{
      gateway.address.is_v4()
          ? asio::ip::address(asio::ip::address_v4({plan.fake_client[0], plan.fake_client[1],
                                                    plan.fake_client[2], plan.fake_client[3]}))
          : asio::ip::address(asio::ip::address_v6(plan.fake_client)),
      gateway.prefix};
  bool room = gateway.contains(fake.address) && fake.address != gateway.address;
  if (gateway.address.is_v4()) {
    const std::uint32_t host_bits = gateway.prefix >= 32 ? 0 : 32 - gateway.prefix;
    const std::uint32_t host_mask = host_bits == 0 ? 0 : (std::uint32_t{1} << host_bits) - 1;
    const std::uint32_t fake_host = fake.address.to_v4().to_uint() & host_mask;
    room = room && host_bits >= 2 && fake_host != host_mask;
    tun::IpBytes broadcast =
        bytes_of(asio::ip::address_v4(gateway.address.to_v4().to_uint() | host_mask));
    plan.broadcast = broadcast;
  }
  if (!room) {
    throw std::runtime_error("the tunnel prefix " + gateway.to_string() +
                             " has no room for the address translation");
  }
  return plan;
}

tcp::acceptor open_listener(asio::io_context& io, const asio::ip::address& address) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(address, 0);
  acceptor.open(endpoint.protocol());
  boost::system::error_code error;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    acceptor.bind(endpoint, error);
    if (error != boost::system::errc::address_not_available) break;
    std::this_thread::sleep_for(kBindRetry);
  }
  if (error) {
    throw boost::system::system_error(error,
                                      "cannot listen on the tunnel address " + address.to_string());
  }
  acceptor.listen(asio::socket_base::max_listen_connections);
  return acceptor;
}

// The streams of one relayed connection, so that stop() can close them.
struct LiveConnection {
  ByteStream* client = nullptr;
  ByteStream* remote = nullptr;
};

// What the connection coroutines share; lives as long as the last of them.
struct Shared {
  InboundRouting inbound;
  OutboundSet outbounds;
  routing::Router router;
  std::chrono::milliseconds tcp_idle;
  std::unordered_set<LiveConnection*> live;
  bool closing = false;

  // The engine's own connections (DNS) are named by address; nothing is looked up for them.
  static asio::awaitable<std::vector<asio::ip::address>> no_lookup(std::string) {
    co_return std::vector<asio::ip::address>{};
  }
};

// Routes a new connection and opens its way through the chosen outbound, with the bytes that
// routing looked at already sent; null when that fails. A coroutine of its own, so that what
// routing and the dial need is gone from memory while the connection sits idle in the relay.
asio::awaitable<std::unique_ptr<ByteStream>> open_remote(Shared& shared, TcpStream& client,
                                                         const Destination& to) {
  std::unique_ptr<ByteStream> remote;
  try {
    RouteChoice choice = co_await shared.inbound.route_stream(shared.router, client, to);
    if (auto outbound = shared.outbounds.find(choice.outbound_tag)) {
      remote = co_await outbound->connect(choice.destination);
      if (!choice.first_bytes.empty()) co_await remote->write(choice.first_bytes);
    }
  } catch (const std::exception& error) {
    log::failure(log::Level::warning, "tunnel", "connection through the proxy failed", error);
    remote.reset();
  }
  co_return remote;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Shared> shared, tcp::socket socket,
                                       Destination to) {
  TcpStream client(std::move(socket));
  LiveConnection live{&client, nullptr};
  shared->live.insert(&live);
  struct Leave {
    Shared& shared;
    LiveConnection* live;
    ~Leave() { shared.live.erase(live); }
  } leave{*shared, &live};

  std::unique_ptr<ByteStream> remote = co_await open_remote(*shared, client, to);
  if (!remote || shared->closing) {
    // A reset tells the application at once that the destination is out of reach.
    boost::system::error_code ignored;
    client.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    client.close();
    co_return;
  }
  live.remote = remote.get();
  co_await relay_streams(client, *remote, shared->tcp_idle);
}

// The engine's own DNS queries (DNS over HTTPS) leave through whatever routing picks for the
// DNS section's tag: the proxy, so that they are neither seen nor changed on the way.
std::function<std::shared_ptr<Outbound>(const std::string&)> dns_answerer(
    const config::DnsConfig& config, std::shared_ptr<const TlsContext> tls,
    std::shared_ptr<std::weak_ptr<Shared>> engine) {
  auto open = [engine, tag = config.tag](
                  const Destination& to) -> asio::awaitable<std::unique_ptr<ByteStream>> {
    const auto shared = engine->lock();
    if (!shared) throw std::runtime_error("the engine has stopped");
    const std::string outbound_tag = co_await shared->router.route(
        routing::RouteContext{tag, to, std::nullopt}, routing::Router::Resolver(Shared::no_lookup));
    const auto outbound = shared->outbounds.find(outbound_tag);
    if (!outbound) throw std::runtime_error("no outbound for DNS");
    co_return co_await outbound->connect(to);
  };
  auto doh = std::make_shared<dns::DohClient>(dns::https_connector(open, std::move(tls)));
  auto exchange = [doh](const config::DnsServer& server,
                        std::vector<std::byte> query) -> asio::awaitable<std::vector<std::byte>> {
    if (server.kind != config::DnsServer::Kind::https) {
      throw std::runtime_error("only DNS over HTTPS servers are used");
    }
    co_return co_await doh->exchange(server, std::move(query));
  };
  auto resolver = std::make_shared<dns::DnsResolver>(config, std::move(exchange));
  return [resolver](const std::string& tag) -> std::shared_ptr<Outbound> {
    return std::make_shared<dns::DnsOutbound>(tag, resolver);
  };
}

asio::awaitable<std::unique_ptr<DatagramPath>> open_flow(std::shared_ptr<Shared> shared,
                                                         Destination to,
                                                         std::vector<std::byte> first_datagram) {
  const RouteChoice choice =
      co_await shared->inbound.route_datagram(shared->router, to, first_datagram);
  auto outbound = shared->outbounds.find(choice.outbound_tag);
  if (!outbound) throw std::runtime_error("no outbound for " + choice.destination.to_string());
  auto path = co_await outbound->open_udp(choice.destination);
  co_return path_for_flow(std::move(path), std::move(to), choice.destination);
}

}  // namespace

struct EngineInstance::Parts {
  asio::io_context io{1};
  // Keeps run() going while the engine idles between connections; stop() lets it go.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::shared_ptr<Shared> shared;
  std::unique_ptr<tun::TunDevice> device;
  std::unique_ptr<system::AdapterNetwork> network;
  std::shared_ptr<tun::TunInbound> inbound;
  std::optional<IdleMemoryRelease> idle_memory;
  std::string adapter_name;
  std::string outbound_interface;
  SizedThread thread;
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  bool stopped = false;
};

EngineInstance::EngineInstance(config::Config config, Options options)
    : parts_(std::make_unique<Parts>()) {
  Parts& parts = *parts_;
  const config::TunInbound* tun = config.inbounds.empty() ? nullptr : &config.inbounds.front();

  if (tun) {
    const config::TunSettings& settings = tun->settings;
    // The adapter comes first so that the interface choice below can leave it out by index.
    parts.device = std::make_unique<tun::TunDevice>(parts.io.get_executor(), settings.desc,
                                                    settings.mtu, options.adapter_offload);
    // The adapter's routes capture everything, the engine's own connections included, unless
    // those are pinned to the physical interface; without one, starting would only make a loop.
    // Probes choose by the same rule, so a probe and a tunnel leave by the same interface.
    const std::string& wanted = settings.auto_outbounds_interface;
    if (wanted.empty() || wanted == "auto") {
      const auto physical = system_upstream_interface(parts.device->index());
      if (!physical) {
        throw std::runtime_error(
            "no network interface with a default route to send tunnel "
            "traffic through");
      }
      parts.outbound_interface = physical->name;
    } else {
      parts.outbound_interface = wanted;
    }
  }

  OutboundEnvironment environment;
  environment.tls = std::make_shared<TlsContext>();
  environment.default_interface = parts.outbound_interface;
  environment.make_dns = options.make_dns;
  auto engine_link = std::make_shared<std::weak_ptr<Shared>>();
  if (!environment.make_dns && config.dns) {
    environment.make_dns = dns_answerer(*config.dns, environment.tls, engine_link);
  }
  parts.shared = std::make_shared<Shared>(Shared{
      .inbound = InboundRouting(tun ? tun->tag : std::string(), tun ? tun->sniffing : std::nullopt),
      .outbounds = build_outbounds(config, environment),
      .router = routing::build_router(config),
      .tcp_idle = options.tcp_idle,
      .live = {},
      .closing = false,
  });
  *engine_link = parts.shared;

  if (tun) {
    const config::TunSettings& settings = tun->settings;
    parts.adapter_name = parts.device->name();
    system::AdapterPlan plan;
    plan.name = parts.device->name();
    plan.index = parts.device->index();
    plan.mtu = settings.mtu;
    plan.luid = parts.device->luid();
    for (const auto& gateway : settings.gateway)
      plan.addresses.push_back(system::to_prefix(gateway));
    plan.routes = system::plan_routes(settings.auto_system_routing_table);
    for (const auto& server : settings.dns) plan.dns.push_back(system::to_prefix(server));
    parts.network = std::make_unique<system::AdapterNetwork>(plan);

    std::optional<tun::SystemStack::FamilyPlan> v4;
    std::optional<tun::SystemStack::FamilyPlan> v6;
    std::vector<tcp::acceptor> listeners;
    for (const config::Cidr& gateway : settings.gateway) {
      auto& slot = gateway.address.is_v4() ? v4 : v6;
      if (slot) continue;  // one listener per family: the first address of each
      if (gateway.address.is_v6() && !parts.network->ipv6()) continue;
      plan_family(gateway, 0);  // checks the prefix before anything listens
      listeners.push_back(open_listener(parts.io, gateway.address));
      slot = plan_family(gateway, listeners.back().local_endpoint().port());
    }
    if (listeners.empty()) throw std::runtime_error("the tunnel has no address to listen on");

    auto shared = parts.shared;
    auto on_tcp = [shared, &io = parts.io](tcp::socket socket, Destination to) {
      asio::co_spawn(io, serve_connection(shared, std::move(socket), std::move(to)),
                     asio::detached);
    };
    // The datagram is copied: the flow's coroutine outlives the caller's view of it.
    auto open_udp = [shared](const Destination& to, std::span<const std::byte> first) {
      return open_flow(shared, to, std::vector<std::byte>(first.begin(), first.end()));
    };
    parts.inbound = std::make_shared<tun::TunInbound>(
        parts.io.get_executor(), *parts.device, tun::SystemStack(v4, v6), std::move(listeners),
        std::move(on_tcp), std::move(open_udp));
    parts.inbound->start();
  }

  parts.work.emplace(parts.io.get_executor());
  parts.idle_memory.emplace(parts.io.get_executor(), kQuietLook);
  parts.idle_memory->start();
  parts.thread = SizedThread(kThreadStackSize, [&parts]() {
    try {
      parts.io.run();
    } catch (const std::exception& error) {
      // Every coroutine catches its own failures; nothing may take the process down.
      log::failure(log::Level::error, "tunnel", "the engine's loop ended", error);
    }
    std::lock_guard lock(parts.mutex);
    parts.finished = true;
    parts.finished_cv.notify_all();
  });
}

EngineInstance::~EngineInstance() {
  stop();
}

void EngineInstance::stop() {
  Parts& parts = *parts_;
  if (parts.stopped) return;
  parts.stopped = true;
  if (parts.thread.joinable()) {
    // Close everything on the loop's own thread, then let the coroutines unwind.
    asio::post(parts.io, [&parts]() {
      parts.work.reset();
      parts.idle_memory->stop();
      parts.shared->closing = true;
      if (parts.inbound) parts.inbound->close();
      for (LiveConnection* live : parts.shared->live) {
        live->client->close();
        if (live->remote) live->remote->close();
      }
      // Pooled connections (mux) would otherwise keep the loop busy until their idle close.
      for (const auto& outbound : parts.shared->outbounds.all()) outbound->close();
    });
    std::unique_lock lock(parts.mutex);
    parts.finished_cv.wait_for(lock, kStopGrace, [&parts] { return parts.finished; });
    lock.unlock();
    parts.io.stop();
    parts.thread.join();
  }
  // Routes go first, while the adapter still exists; the adapter itself goes last.
  parts.inbound.reset();
  parts.network.reset();
  parts.device.reset();
}

const std::string& EngineInstance::adapter_name() const {
  return parts_->adapter_name;
}
const std::string& EngineInstance::outbound_interface() const {
  return parts_->outbound_interface;
}

std::unique_ptr<api::RunningInstance> start_engine(config::Config config) {
  return std::make_unique<EngineInstance>(std::move(config));
}

}  // namespace zelmor::engine::runtime
