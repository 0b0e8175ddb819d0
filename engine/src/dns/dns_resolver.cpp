/*
 * Answers DNS queries from a cache and sends misses to the configured upstream servers through the
 * Exchange callback. answer() parses and checks a client query, then passes its single question to
 * lookup(). lookup() applies the query strategy, consults the cache, caps concurrent lookups and
 * merges lookups of the same question. It then has ask_and_store() query the servers and cache the
 * result. ask_servers() either tries the servers one by one or races them all, and resolve() turns
 * A and AAAA lookups into addresses through the same path.
 */
#include "dns/dns_resolver.hpp"
#include "zelmor/engine/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <memory>

namespace zelmor::engine::dns {

namespace asio = boost::asio;

namespace {

// UDP replies use this size limit when the query carries no OPT record.
constexpr std::size_t kUdpDefaultLimit = 512;
// An EDNS-advertised UDP size is honoured in replies only up to this bound.
constexpr std::size_t kUdpMaxLimit = 4096;
constexpr std::uint16_t kResponse = 0x8000;
constexpr std::uint16_t kRecursionDesired = 0x0100;
constexpr std::uint16_t kRecursionAvailable = 0x0080;

// A reply that settles the question: a response to it with NOERROR or NXDOMAIN.
std::optional<Message> accepted(std::span<const std::byte> wire, const Question& question) {
  // Only a single-question response whose type, class and ASCII-folded name match is taken. Other
  // rcodes, such as SERVFAIL or REFUSED, let the next server be tried.
  auto reply = parse_message(wire);
  if (!reply || !reply->is_response() || reply->questions.size() != 1) return std::nullopt;
  const Question& asked = reply->questions.front();
  if (asked.type != question.type || asked.klass != question.klass) return std::nullopt;
  std::string a = asked.name, b = question.name;
  auto lower = [](std::string& s) {
    for (char& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  };
  lower(a);
  lower(b);
  if (a != b) return std::nullopt;
  if (reply->rcode() != rcode::no_error && reply->rcode() != rcode::name_error) return std::nullopt;
  return reply;
}

// Echoes the ID, the questions and the query's RD and four opcode bits (0x7800). It sets QR and RA
// and leaves AA, TC and the rcode clear.
Message reply_header(const Message& query) {
  Message reply;
  reply.id = query.id;
  reply.flags = static_cast<std::uint16_t>(kResponse | kRecursionAvailable |
                                           (query.flags & (kRecursionDesired | 0x7800)));
  reply.questions = query.questions;
  return reply;
}

}  // namespace

// The cache's capacity, byte budget and clock all come from the options.
DnsResolver::DnsResolver(config::DnsConfig config, Exchange exchange, Options options)
    : config_(std::move(config)),
      exchange_(std::move(exchange)),
      options_(std::move(options)),
      cache_(options_.cache_capacity, options_.cache_bytes, options_.clock) {}

// use_ipv4 hides AAAA questions and use_ipv6 hides A questions; any other strategy hides nothing.
bool DnsResolver::filtered(std::uint16_t question_type) const {
  return (config_.query_strategy == config::QueryStrategy::use_ipv4 &&
          question_type == type::aaaa) ||
         (config_.query_strategy == config::QueryStrategy::use_ipv6 && question_type == type::a);
}

asio::awaitable<std::optional<Message>> DnsResolver::ask_servers(const Question& question) {
  Message query;
  query.id = 0;  // DNS over HTTPS asks for ID 0 so that HTTP caches can share answers
  // Only RD is set, and the upstream query carries this one question with no EDNS record.
  query.flags = kRecursionDesired;
  query.questions.push_back(question);
  const std::vector<std::byte> wire = serialize_message(query);

  // With a single server racing gains nothing. With none, the loop is empty and the result is no
  // answer.
  if (!config_.enable_parallel_query || config_.servers.size() < 2) {
    for (const config::DnsServer& server : config_.servers) {
      try {
        // A reply that is not accepted moves on to the next server, just as an exception does.
        auto reply = accepted(co_await exchange_(server, wire), question);
        if (reply) co_return reply;
      } catch (const std::exception& error) {
        log::failure(log::Level::info, "dns", "a resolver failed, trying the next", error);
      }
    }
    co_return std::nullopt;
  }

  // Every server at once; each task reports into a channel with room for all of them, so the
  // ones still running when a winner is found finish on their own (bounded by the exchange's
  // own deadline) without anyone waiting for them.
  using Channel =
      asio::experimental::channel<void(boost::system::error_code, std::optional<Message>)>;
  const auto executor = co_await asio::this_coro::executor;
  auto results = std::make_shared<Channel>(executor, config_.servers.size());
  for (const config::DnsServer& server : config_.servers) {
    asio::co_spawn(
        executor,
        [exchange = exchange_, server, wire, question, results]() -> asio::awaitable<void> {
          std::optional<Message> reply;
          try {
            reply = accepted(co_await exchange(server, wire), question);
          } catch (const std::exception& error) {
            log::failure(log::Level::info, "dns", "a resolver failed", error);
          }
          // A failed or unaccepted exchange still sends an empty optional, so the receive loop
          // below counts it.
          results->try_send(boost::system::error_code{}, std::move(reply));
        },
        asio::detached);
  }
  for (std::size_t i = 0; i < config_.servers.size(); ++i) {
    // Results arrive in completion order. The first accepted reply wins, and if every result is
    // empty the question gets no answer.
    auto [error, reply] = co_await results->async_receive(asio::as_tuple(asio::use_awaitable));
    // as_tuple turns a channel error into a value instead of an exception.
    if (error) break;
    if (reply) co_return reply;
  }
  co_return std::nullopt;
}

// Shared by the first lookup of a question and by every lookup that joins it while it runs.
struct DnsResolver::InFlight {
  explicit InFlight(const asio::any_io_executor& executor) : done(executor) {
    // The timer never expires on its own. Waiters wake only on cancel(), which async_wait reports
    // as an error that as_tuple absorbs.
    done.expires_at(asio::steady_timer::time_point::max());
  }
  asio::steady_timer done;  // cancelled when the answer is in
  std::optional<DnsCache::Answer> answer;
};

asio::awaitable<std::optional<DnsCache::Answer>> DnsResolver::lookup(const Question& question) {
  // A filtered type gets an empty NOERROR answer, which is not cached.
  if (filtered(question.type)) co_return DnsCache::Answer{};
  if (auto cached = cache_.find(question)) co_return cached;
  // waiting_ counts every lookup that gets past the cache, first askers and joiners alike. Past
  // max_in_flight the lookup returns no answer, which answer() turns into SERVFAIL.
  if (waiting_ >= options_.max_in_flight) co_return std::nullopt;
  ++waiting_;
  struct Waiting {
    std::size_t& count;
    // Runs on every exit path, including exceptions and destruction of the suspended coroutine.
    ~Waiting() { --count; }
  } waiting{waiting_};

  std::string key = DnsCache::key_of(question);
  // A joiner shares the first asker's result, including a failure, and never asks a server itself.
  if (const auto it = in_flight_.find(key); it != in_flight_.end()) {
    const std::shared_ptr<InFlight> flight = it->second;
    // The shared_ptr copy keeps the flight alive after the first asker erases it from the map.
    co_await flight->done.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return flight->answer;
  }
  auto flight = std::make_shared<InFlight>(co_await asio::this_coro::executor);
  in_flight_.emplace(key, flight);
  // The waiters are released however the asking ends.
  struct Release {
    DnsResolver& resolver;
    const std::string& key;
    InFlight& flight;
    // key refers to the local string declared before this guard, so it is destroyed after the
    // guard and still valid here.
    ~Release() {
      resolver.in_flight_.erase(key);
      flight.done.cancel();
    }
  } release{*this, key, *flight};
  // The answer is set before the guard's destructor cancels the timer, so woken joiners read the
  // final value.
  flight->answer = co_await ask_and_store(question);
  co_return flight->answer;
}

asio::awaitable<std::optional<DnsCache::Answer>> DnsResolver::ask_and_store(
    const Question& question) {
  auto reply = co_await ask_servers(question);
  if (!reply) co_return std::nullopt;

  // Only the rcode and the answer section are kept; authority and additional records are not
  // cached.
  DnsCache::Answer answer{reply->rcode(), std::move(reply->answers)};
  std::uint32_t ttl = options_.max_ttl;
  // A positive answer lives as long as its shortest TTL, capped at max_ttl. A record with TTL 0
  // makes store() keep nothing.
  for (const Record& record : answer.records) ttl = std::min(ttl, record.ttl);
  if (answer.records.empty()) {
    // Negative answers live as long as the zone's SOA says (RFC 2308), else briefly.
    ttl = options_.negative_ttl;
    for (const Record& record : reply->authorities) {
      // MINIMUM is the last 4 bytes of the SOA's RDATA. For example, SOA TTL 3600 with MINIMUM 300
      // and max_ttl 86400 caches the negative answer for 300 s. If several SOA records are
      // present, the last one decides.
      if (record.type == type::soa && record.data.size() >= 4) {
        const auto& d = record.data;
        const std::uint32_t minimum = std::uint32_t{d[d.size() - 4]} << 24 |
                                      std::uint32_t{d[d.size() - 3]} << 16 |
                                      std::uint32_t{d[d.size() - 2]} << 8 | d[d.size() - 1];
        ttl = std::min({record.ttl, minimum, options_.max_ttl});
      }
    }
  }
  // store() gets a copy because the same answer is also returned.
  cache_.store(question, answer, ttl);
  co_return answer;
}

asio::awaitable<std::vector<std::byte>> DnsResolver::answer(std::vector<std::byte> query_wire,
                                                            bool udp) {
  // A message that fails to parse but has a full header gets FORMERR with its ID and no questions.
  // Anything shorter gets an empty result, meaning no reply is sent.
  const auto query = parse_message(query_wire);
  if (!query) {
    const auto id = message_id(query_wire);
    if (!id) co_return std::vector<std::byte>{};
    Message reply;
    reply.id = *id;
    reply.flags = kResponse;
    reply.set_rcode(rcode::format_error);
    co_return serialize_message(reply);
  }
  Message reply = reply_header(*query);
  // An empty result means nothing is sent back.
  if (query->is_response()) co_return std::vector<std::byte>{};  // never answer an answer
  if (query->opcode() != 0) {
    reply.set_rcode(4);  // NOTIMP
    co_return serialize_message(reply);
  }
  // Queries with zero or several questions get FORMERR.
  if (query->questions.size() != 1) {
    reply.set_rcode(rcode::format_error);
    co_return serialize_message(reply);
  }

  std::optional<std::size_t> limit;
  // UDP replies are capped at 512 bytes, or at the size an OPT record advertises in its class
  // field, clamped to 512..4096. For example, 1232 stays 1232, 65535 becomes 4096 and 100 becomes
  // 512. TCP replies get no limit beyond serialize_message's own cap.
  if (udp) {
    limit = kUdpDefaultLimit;
    for (const Record& record : query->additionals) {
      if (record.type == type::opt)
        limit = std::clamp<std::size_t>(record.klass, kUdpDefaultLimit, kUdpMaxLimit);
    }
  }
  const auto found = co_await lookup(query->questions.front());
  // No answer from lookup means either every server failed or the in-flight limit was reached;
  // both become SERVFAIL.
  if (!found) {
    reply.set_rcode(rcode::server_failure);
  } else {
    reply.set_rcode(found->rcode);
    // Answers taken from the cache arrive with their TTLs already aged by find().
    reply.answers = found->records;
  }
  co_return serialize_message(reply, limit);
}

asio::awaitable<std::vector<asio::ip::address>> DnsResolver::resolve(std::string name) {
  // Named locals only across co_await: GCC 12 keeps some temporaries (an initializer list's
  // array, a braced argument) outside the coroutine frame.
  static constexpr std::array<std::uint16_t, 2> kTypes = {type::a, type::aaaa};
  std::vector<asio::ip::address> out;
  for (const std::uint16_t question_type : kTypes) {
    // Filtered families are skipped. A failed lookup for one type still lets the other type
    // contribute addresses.
    if (filtered(question_type)) continue;
    const Question question{name, question_type, 1};
    const auto found = co_await lookup(question);
    if (!found) continue;
    for (const Record& record : found->records) {
      // Only A and AAAA records of the right data length become addresses; CNAMEs and other
      // records in the answer are ignored.
      if (record.type == type::a && record.data.size() == 4) {
        asio::ip::address_v4::bytes_type bytes;
        std::copy(record.data.begin(), record.data.end(), bytes.begin());
        out.emplace_back(asio::ip::address_v4(bytes));
      } else if (record.type == type::aaaa && record.data.size() == 16) {
        asio::ip::address_v6::bytes_type bytes;
        std::copy(record.data.begin(), record.data.end(), bytes.begin());
        out.emplace_back(asio::ip::address_v6(bytes));
      }
    }
  }
  co_return out;
}

}  // namespace zelmor::engine::dns
