#pragma once

#include <QHash>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/accounts/server.hpp"
#include "core/connection/measured_latency.hpp"

namespace zelmor {

// Turns servers into bridge probe runs: up to five servers per run, one delay per payload.
class ProbeService {
 public:
  // Runs one probe of up to five payloads with a timeout in seconds and gives one delay per
  // payload (none for an entry that was not an integer); desktopProbe in the app.
  using Probe = std::function<QCoro::Task<std::vector<std::optional<qint64>>>(QStringList, int)>;

  static constexpr int kBatchSize = 5;

  explicit ProbeService(
      Probe probe, std::function<std::chrono::system_clock::time_point()> utcNow = [] {
        return std::chrono::system_clock::now();
      });

  int workerCount() const { return 4; }

  // One measurement per server, in order, all with the same time. Servers without a payload,
  // and every server of a run that failed, are failures; a delay counts in 0..9999 ms.
  QCoro::Task<std::vector<MeasuredLatency>> measureBatch(std::vector<Server> servers,
                                                         QHash<QString, QString> payloads,
                                                         int worker, bool confirm = false) const;

 private:
  Probe probe_;
  std::function<std::chrono::system_clock::time_point()> utcNow_;
};

}  // namespace zelmor
