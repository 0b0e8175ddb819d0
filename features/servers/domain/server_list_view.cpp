/*
 * Turns the server list, measurements and favourites into the rows the servers screen shows, plus
 * small text and count helpers.
 */
#include "features/servers/domain/server_list_view.hpp"

namespace zelmor {
namespace {

bool inCategory(const Server& server, const QString& category, const QSet<QString>& favorites) {
  if (category == QLatin1String("all")) return true;
  // For favorites, a server that is not a favourite falls through to the tag test like any other
  // category.
  if (category == QLatin1String("favorites") && favorites.contains(server.id)) return true;
  return server.tags.contains(category);
}

bool matchesQuery(const Server& server, const QString& query) {
  if (query.isEmpty()) return true;
  // The query is expected in lower case. For name Berlin 2 and city Berlin, the haystack is berlin
  // 2 berlin, so lin 2 matches.
  const QString haystack =
      (server.displayName + QLatin1Char(' ') + server.city.value_or(QString())).toLower();
  return haystack.contains(query);
}

}  // namespace

std::vector<Server> visibleServers(const std::vector<Server>& servers,
                                   const ServerListFilter& filter, const Measurements& measurements,
                                   const QSet<QString>& favorites,
                                   std::chrono::system_clock::time_point now) {
  std::vector<Server> shown;
  // Sorting the full list first keeps the filtered rows in the chosen order.
  for (Server& server : sortServers(servers, filter.sort, measurements, now)) {
    if (!server.enabled) continue;
    if (filter.hideFailed) {
      const auto it = measurements.constFind(server.id);
      // Only a measured failure hides a server; unmeasured servers stay.
      if (it != measurements.constEnd() && !it->success) continue;
    }
    if (!inCategory(server, filter.category, favorites)) continue;
    if (!matchesQuery(server, filter.query)) continue;
    shown.push_back(std::move(server));
  }
  return shown;
}

ProbeCounts probeCounts(const std::vector<Server>& servers, const Measurements& measurements) {
  ProbeCounts counts;
  for (const Server& server : servers) {
    if (!server.enabled) continue;
    ++counts.total;
    // Counts any entry, failed ones included.
    if (measurements.contains(server.id)) ++counts.measured;
  }
  return counts;
}

QString latencyText(const Measurements& measurements, const QString& serverId) {
  const auto it = measurements.constFind(serverId);
  if (it == measurements.constEnd() || !it->latency) return QStringLiteral("—");
  return QString::number(it->latency->count()) + QStringLiteral(" ms");
}

RemoteConfig remoteConfigOrDefault(const RemoteConfigHolder* holder) {
  if (!holder || !holder->state().value) return RemoteConfig::builtInDefault();
  return *holder->state().value;
}

}  // namespace zelmor
