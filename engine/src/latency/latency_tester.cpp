/*
 * Builds every target's outbound first, then spawns one measurement coroutine per target on a
 * single-threaded io_context and runs it until all finish. Each measurement times a GET that reads
 * only the answer head, bounded by the request timeout, then fetches the location body through the
 * same outbound. Each coroutine writes only its own slot of a results vector, which is sized
 * before spawning and prefilled with the failed delay.
 */
#include "latency/latency_tester.hpp"
#include "zelmor/engine/log.hpp"

#include "latency/http_probe.hpp"
#include "outbound/outbound_factory.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <stdexcept>
#include <variant>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// Raised to the request timeout when that is longer, so a failed target reports the larger of the
// two.
constexpr std::int64_t kFailedDelay = 10000;

// Runs `operation`, or gives up after `limit`: the operation is cancelled (every stream
// operation under it fails) and nothing is returned.
template <typename T>
asio::awaitable<std::optional<T>> within(std::chrono::milliseconds limit,
                                         asio::awaitable<T> operation) {
  struct Race {
    explicit Race(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    asio::cancellation_signal cancel;
    bool expired = false;
  };
  const auto executor = co_await asio::this_coro::executor;
  // Shared with the timer's handler, which may run after this frame is gone.
  auto race = std::make_shared<Race>(executor);
  race->timer.expires_after(limit);
  // The handler marks the race lost before it emits terminal cancellation, so the code below can
  // tell a timeout from the operation's own failure. An aborted wait (error set) changes nothing.
  race->timer.async_wait([race](const boost::system::error_code& error) {
    if (error) return;
    race->expired = true;
    race->cancel.emit(asio::cancellation_type::terminal);
  });
  std::optional<T> value;
  try {
    value = co_await asio::co_spawn(
        executor, std::move(operation),
        asio::bind_cancellation_slot(race->cancel.slot(), asio::use_awaitable));
  } catch (const boost::system::system_error&) {
    // The timer is cancelled first so it cannot fire after the outcome is decided. A failure
    // caused by the timeout yields nullopt instead of the error.
    race->timer.cancel();
    if (race->expired) co_return std::nullopt;
    throw;
  }
  race->timer.cancel();
  if (race->expired) co_return std::nullopt;
  co_return value;
}

asio::awaitable<void> measure(std::shared_ptr<Outbound> outbound,
                              const api::LatencyRequest& request, const TlsContext& tls,
                              api::LatencyResult& result) {
  const auto started = std::chrono::steady_clock::now();
  try {
    // A body limit of 0 reads only the head, so the delay covers connect, handshake and the answer
    // head. On a timeout the result stays as test_latency prefilled it.
    const auto timed = co_await within(request.timeout, http_get(*outbound, request.url, tls, 0));
    if (!timed) co_return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    result.success = true;
    result.delay_ms = elapsed.count();
  } catch (const std::exception& error) {
    log::failure(log::Level::info, "latency",
                 "probe through outbound \"" + outbound->tag() + "\" failed", error);
    co_return;
  }
  // This runs only after a delay was recorded; its failures never change success or delay_ms.
  try {
    const auto location = co_await within(
        request.timeout, http_get(*outbound, request.location_url, tls, kMaxLocationBody));
    // A non-200 status, a body over kMaxLocationBody (http_get then gives no body) or a timeout
    // leaves location_json unset.
    if (location && location->status == 200 && location->body) {
      result.location_json = std::move(location->body);
    }
  } catch (const std::exception& error) {
    // The delay stands; only the location is missing.
    log::failure(log::Level::debug, "latency", "location request failed", error);
  }
}

}  // namespace

std::vector<api::LatencyResult> test_latency(const api::LatencyRequest& request) {
  asio::io_context context(1);
  OutboundEnvironment environment;
  environment.tls = std::make_shared<TlsContext>();
  environment.connect_timeout = request.timeout;
  environment.handshake_timeout = request.timeout;

  // Every target's outbounds are built before any measurement starts: a configuration that
  // cannot be loaded fails the whole batch.
  std::vector<std::shared_ptr<Outbound>> outbounds;
  std::vector<OutboundSet> sets;
  for (const auto& target : request.targets) {
    sets.push_back(build_outbounds(target.config, environment));
    auto outbound = sets.back().find(target.outbound_tag);
    if (!outbound)
      throw std::invalid_argument("outboundTag names no outbound of its configuration");
    outbounds.push_back(std::move(outbound));
  }

  // Example: a 15000 ms timeout gives 15000, and a 3000 ms timeout gives 10000.
  const std::int64_t failed_delay = std::max<std::int64_t>(kFailedDelay, request.timeout.count());
  std::vector<api::LatencyResult> results(request.targets.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    results[i].delay_ms = failed_delay;
    // measure holds results[i] by reference; results is never resized after this, so the reference
    // stays valid until run returns.
    asio::co_spawn(context, measure(outbounds[i], request, *environment.tls, results[i]),
                   [&result = results[i], failed_delay](std::exception_ptr failure) {
                     // An exception escaping measure replaces the slot, including any delay
                     // already set, with a plain failure.
                     if (failure) result = api::LatencyResult{false, failed_delay, std::nullopt};
                   });
  }
  // Returns once every coroutine and timer has finished.
  context.run();
  return results;
}

}  // namespace zelmor::engine
