/*
 * Orders a copy of the server list by one of four keys using stable sorts, and decides the
 * recommended mark from a measurement.
 */
#include "features/servers/domain/server_ordering.hpp"

#include <algorithm>
#include <cstdint>

namespace zelmor {

std::vector<Server> sortServers(const std::vector<Server>& servers, ServerSort sort,
                                const Measurements& measurements,
                                std::chrono::system_clock::time_point now) {
  std::vector<Server> sorted = servers;
  switch (sort) {
    case ServerSort::provider:
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const Server& a, const Server& b) { return a.sortOrder < b.sortOrder; });
      break;
    case ServerSort::name:
      std::stable_sort(sorted.begin(), sorted.end(), [](const Server& a, const Server& b) {
        // Case-insensitive because both names are lower-cased; ties keep input order.
        return a.displayName.toLower() < b.displayName.toLower();
      });
      break;
    case ServerSort::country: {
      // After every real code.
      const auto key = [](const Server& s) {
        // For example, a server without a code sorts after one with ZW.
        return s.countryCode.value_or(QStringLiteral("ZZZ"));
      };
      std::stable_sort(sorted.begin(), sorted.end(),
                       [&](const Server& a, const Server& b) { return key(a) < key(b); });
      break;
    }
    case ServerSort::latency: {
      // Keys are in microseconds. 2^60 lies far above any real latency (9999 ms is 9,999,000 µs),
      // so unmeasured servers and those freshSuccess rejects go last, in input order.
      constexpr std::int64_t kUnmeasured = std::int64_t{1} << 60;
      const auto key = [&](const Server& s) {
        const auto found = measurements.constFind(s.id);
        if (found == measurements.cend() || !freshSuccess(*found, now)) return kUnmeasured;
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(*found->latency).count());
      };
      std::stable_sort(sorted.begin(), sorted.end(),
                       [&](const Server& a, const Server& b) { return key(a) < key(b); });
      break;
    }
  }
  return sorted;
}

bool recommendedServer(const std::optional<MeasuredLatency>& measurement,
                       std::chrono::system_clock::time_point now, bool enabled, int thresholdMs) {
  // The latency must be strictly below the threshold: at 150 ms, 149 is marked and 150 is not.
  return enabled && measurement && freshSuccess(*measurement, now) &&
         measurement->latency->count() < thresholdMs;
}

}  // namespace zelmor
