#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

namespace zelmor {

// One latency measurement of a server: the delay the bridge reported, present exactly when
// the measurement succeeded.
struct MeasuredLatency {
  QString serverId;
  std::chrono::system_clock::time_point measuredAt;
  bool success = false;
  std::optional<std::chrono::milliseconds> latency;

  bool operator==(const MeasuredLatency&) const = default;
};

using Measurements = QHash<QString, MeasuredLatency>;

// A measurement counts for ranking while it is younger than this.
inline constexpr std::chrono::seconds kMeasurementFreshness{300};

// Successful, with a latency, taken at most `kMeasurementFreshness` ago and not in the future
// (a clock change must not make an old measurement look new).
inline bool freshSuccess(const MeasuredLatency& m, std::chrono::system_clock::time_point now) {
  const auto age = now - m.measuredAt;
  return m.success && m.latency && age >= std::chrono::seconds(0) && age < kMeasurementFreshness;
}

}  // namespace zelmor
