#pragma once

#include <QSet>
#include <QString>

#include <chrono>
#include <vector>

#include "core/accounts/server.hpp"
#include "core/remote_config/remote_config_holder.hpp"
#include "core/connection/measured_latency.hpp"
#include "features/servers/domain/server_ordering.hpp"

namespace zelmor {

// What the servers screen lists: the chosen order and the filters the user set.
struct ServerListFilter {
  ServerSort sort = ServerSort::provider;
  // "all", "favorites" or a tag ("gaming", "streaming", or whatever word the route brought).
  QString category = QStringLiteral("all");
  // Lower case; empty keeps every server.
  QString query;
  bool hideFailed = false;
};

// The servers the screen shows, in order: sorted first, then kept when enabled, not hidden as
// failed, in the category and matching the search over name and city (never the label the
// service gives a server, which only decorates the row).
std::vector<Server> visibleServers(const std::vector<Server>& servers,
                                   const ServerListFilter& filter, const Measurements& measurements,
                                   const QSet<QString>& favorites,
                                   std::chrono::system_clock::time_point now);

// The measurement line's counts over the whole list: enabled servers, and those measured.
struct ProbeCounts {
  int measured = 0;
  int total = 0;
};
ProbeCounts probeCounts(const std::vector<Server>& servers, const Measurements& measurements);

// "N ms" for a server whose measurement has a latency, else "—".
QString latencyText(const Measurements& measurements, const QString& serverId);

// The service's configuration, or the built-in defaults while there is none.
RemoteConfig remoteConfigOrDefault(const RemoteConfigHolder* holder);

}  // namespace zelmor
