/*
 * Tests for visibleServers and probeCounts over a fixed list of five servers and four
 * measurements, all read at kNow. The server helper makes servers enabled by default with a node
 * id derived from the id. The measured helper stamps each result ten seconds before kNow and marks
 * a missing latency as a failure. Each case gives a filter and a set of favourites and compares
 * the ids in the order returned.
 */
#include "features/servers/domain/server_list_view.hpp"

#include <gtest/gtest.h>

namespace zelmor {
namespace {

using namespace std::chrono_literals;

// A fixed time point, so that measurement ages never depend on the wall clock.
const auto kNow = std::chrono::system_clock::time_point(1'800'000'000s);

Server server(QString id, QString name, std::optional<QString> city, QStringList tags = {},
              bool enabled = true) {
  Server s;
  s.id = id;
  s.displayName = std::move(name);
  s.profileNodeId = QStringLiteral("node-") + id;
  s.enabled = enabled;
  s.city = std::move(city);
  s.tags = std::move(tags);
  return s;
}

MeasuredLatency measured(const QString& id, std::optional<int> ms) {
  MeasuredLatency m;
  m.serverId = id;
  m.measuredAt = kNow - 10s;
  m.success = ms.has_value();
  // A failed measurement carries no latency at all.
  if (ms) m.latency = std::chrono::milliseconds(*ms);
  return m;
}

// Provider order: Frankfurt, Amsterdam (gaming), Istanbul (disabled), New York (streaming,
// failed), London (gaming, streaming, never measured).
const std::vector<Server> kServers = {
    server("de", "Germany 1", QStringLiteral("Frankfurt")),
    server("nl", "Netherlands", QStringLiteral("Amsterdam"), {"gaming"}),
    server("tr", "Turkey", QStringLiteral("Istanbul"), {"gaming"}, false),
    server("us", "USA", QStringLiteral("New York"), {"streaming"}),
    server("gb", "UK", std::nullopt, {"gaming", "streaming"}),
};

Measurements measurements() {
  Measurements m;
  m.insert("de", measured("de", 140));
  m.insert("nl", measured("nl", 60));
  // Istanbul is the fastest at 20 ms but disabled. London has no entry, so it counts as never
  // measured.
  m.insert("tr", measured("tr", 20));
  m.insert("us", measured("us", std::nullopt));
  return m;
}

QStringList ids(const std::vector<Server>& servers) {
  QStringList out;
  for (const Server& s : servers) out << s.id;
  return out;
}

struct Case {
  const char* name;
  ServerListFilter filter;
  QSet<QString> favorites;
  QStringList expected;
};

TEST(ServerListView, FiltersAndSortsAsTheScreenShows) {
  // The filter fields in order are sort, category, query and hide failed. An empty filter gives
  // provider order.
  const Case cases[] = {
      {"all in provider order, disabled left out", {}, {}, {"de", "nl", "us", "gb"}},
      {"lowest latency first, unmeasured and failed last in input order",
       {ServerSort::latency, "all", "", false},
       {},
       {"nl", "de", "us", "gb"}},
      {"hide failed keeps the never measured",
       {ServerSort::provider, "all", "", true},
       {},
       {"de", "nl", "gb"}},
      {"gaming tag", {ServerSort::provider, "gaming", "", false}, {}, {"nl", "gb"}},
      {"streaming tag with failed hidden",
       {ServerSort::provider, "streaming", "", true},
       {},
       {"gb"}},
      {"favorites", {ServerSort::provider, "favorites", "", false}, {"us", "tr"}, {"us"}},
      {"favorites without any favourite",
       {ServerSort::provider, "favorites", "", false},
       {},
       {}},
      {"unknown category keeps only servers with that tag",
       {ServerSort::provider, "p2p", "", false},
       {},
       {}},
      {"search by the first letters of a city",
       {ServerSort::provider, "all", "amst", false},
       {},
       {"nl"}},
      {"search by name", {ServerSort::provider, "all", "germany", false}, {}, {"de"}},
      {"search joins name and city with a space",
       {ServerSort::provider, "all", "usa new", false},
       {},
       {"us"}},
      {"search never finds a disabled server",
       {ServerSort::provider, "all", "istanbul", false},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(visibleServers(kServers, c.filter, measurements(), c.favorites, kNow)),
              c.expected);
  }
}

TEST(ServerListView, SearchIgnoresTheServiceLabel) {
  // The node's label ("Hetzner Falkenstein") decorates the row but is not searched.
  std::vector<Server> servers = {server("de", "Germany 1", QStringLiteral("Frankfurt"))};
  ServerListFilter filter;
  filter.query = QStringLiteral("hetzner");
  // A search for the service label finds nothing, while a prefix of the city matches.
  EXPECT_TRUE(visibleServers(servers, filter, {}, {}, kNow).empty());
  filter.query = QStringLiteral("fra");
  EXPECT_EQ(visibleServers(servers, filter, {}, {}, kNow).size(), 1u);
}

TEST(ServerListView, ProbeCountsCoverEnabledServersOnly) {
  const ProbeCounts counts = probeCounts(kServers, measurements());
  // Only enabled servers count. The failed us measurement counts as measured, and London's missing
  // one does not.
  EXPECT_EQ(counts.total, 4);
  EXPECT_EQ(counts.measured, 3);  // de, nl, us; tr is disabled, gb unmeasured
}

}  // namespace
}  // namespace zelmor
