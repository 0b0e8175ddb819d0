/*
 * Measures a batch of at most kBatchSize servers with a single probe run. It sends the payloads of
 * the servers that have one, matches the returned delays back by position, and builds one result
 * per input server, all sharing one timestamp.
 */
#include "features/servers/data/probe_service.hpp"
#include "core/diagnostics/log.hpp"

#include <stdexcept>

namespace zelmor {

ProbeService::ProbeService(Probe probe,
                           std::function<std::chrono::system_clock::time_point()> utcNow)
    : probe_(std::move(probe)), utcNow_(std::move(utcNow)) {}

QCoro::Task<std::vector<MeasuredLatency>> ProbeService::measureBatch(
    std::vector<Server> servers, QHash<QString, QString> payloads, int /*worker*/,
    bool confirm) const {
  if (servers.size() > static_cast<std::size_t>(kBatchSize)) {
    throw std::invalid_argument("Probe batch is too large");
  }
  // links and measured are parallel lists: entry i of the probe's reply belongs to measured[i],
  // not servers[i], because servers without a payload are skipped.
  QStringList links;
  std::vector<QString> measured;
  for (const Server& server : servers) {
    const auto found = payloads.constFind(server.id);
    if (found == payloads.cend()) continue;
    links.push_back(*found);
    measured.push_back(server.id);
  }
  std::vector<std::optional<qint64>> delays;
  if (!links.isEmpty()) {
    try {
      // The confirmation pass gives slow servers more time.
      delays = co_await probe_(links, confirm ? 8 : 5);
    } catch (...) {
      qCInfo(logServers).noquote()
          << "the latency probe failed:" << failureForLog(std::current_exception());
      delays.clear();
    }
  }
  QHash<QString, qint64> successes;
  // A reply of the wrong length, or a probe that threw, leaves no successes. Example: for A, B
  // without a payload, and C, two links are sent; a reply of 120 and none makes only A succeed, at
  // 120 ms.
  if (delays.size() == measured.size()) {
    for (std::size_t i = 0; i < measured.size(); ++i) {
      if (delays[i] && *delays[i] >= 0 && *delays[i] <= 9999) successes[measured[i]] = *delays[i];
    }
  }
  const auto measuredAt = utcNow_();
  std::vector<MeasuredLatency> results;
  for (const Server& server : servers) {
    MeasuredLatency m{server.id, measuredAt, false, std::nullopt};
    if (const auto found = successes.constFind(server.id); found != successes.cend()) {
      m.success = true;
      m.latency = std::chrono::milliseconds(*found);
    }
    results.push_back(std::move(m));
  }
  co_return results;
}

}  // namespace zelmor
