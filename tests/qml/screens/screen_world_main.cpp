#include <QtQuickTest/quicktest.h>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <qcoro/qcorotask.h>
#include <QCoro/QCoroTimer>

#include <memory>

#include "app/bootstrap/app_graph.hpp"
#include "app/localization/toolkit_translations.hpp"
#include "core/api/engine_error.hpp"
#include "core/connection/vpn_engine.hpp"
#include "core/remote_config/preferences_config_cache.hpp"
#include "core/subscriptions/subscription_http.hpp"
#include "core/subscriptions/subscription_parser.hpp"
#include "test_platform.hpp"

Q_IMPORT_QML_PLUGIN(ZelmorPlugin)

namespace zelmor {
namespace {

// "nodeN.example.net" in a profile or probe payload gives N; -1 without one.
int nodeIndex(const QString& text) {
  const qsizetype at = text.indexOf(QLatin1String("@node"));
  if (at < 0) return -1;
  const qsizetype from = at + 5;
  qsizetype to = from;
  while (to < text.size() && text.at(to).isDigit()) ++to;
  return text.mid(from, to - from).toInt();
}

// The tunnel as the screens see it: starts connect at once (or when released), stops at once.
class FakeEngine : public VpnEngine {
 public:
  std::function<void(const QString&)> record;
  std::shared_ptr<Completion> startGate;
  // Every start fails as a refused profile does.
  bool refuse = false;

  QCoro::Task<> startWithPolicy(ConnectionProfile profile, bool) override {
    record(QStringLiteral("start ") + profile.serverId);
    if (refuse) {
      publish(VpnSnapshot::failed(QStringLiteral("PROFILE_INVALID")));
      throw EngineError(QStringLiteral("PROFILE_INVALID"));
    }
    publish(VpnSnapshot::inPhase(VpnPhase::connecting, profile.serverId));
    if (auto gate = startGate) co_await gate->wait();
    if (current_.phase != VpnPhase::connecting) co_return;  // stopped meanwhile
    ready_ = true;
    publish(VpnSnapshot::inPhase(VpnPhase::connected, profile.serverId));
  }
  QCoro::Task<> stop() override {
    record(QStringLiteral("stop"));
    ready_ = false;
    publish(VpnSnapshot::idle());
    co_return;
  }
  VpnSnapshot snapshot() const override { return current_; }
  bool tunnelReady() const override { return ready_; }

 private:
  void publish(VpnSnapshot snapshot) {
    current_ = std::move(snapshot);
    emit snapshotPublished(current_);
  }
  VpnSnapshot current_;
  bool ready_ = false;
};

// The nodes of the two stored subscriptions: labels with a flag and a city, as subscription
// servers name them.
const char* const kHomeLabels[] = {"🇩🇪 Frankfurt 1", "🇳🇱 Amsterdam", "🇫🇷 Paris", "🇺🇸 New York",
                                   "🇬🇧 London",      "🇸🇪 Stockholm", "🇯🇵 Tokyo", "🇩🇪 Berlin"};

QString profileLine(int index, const QString& label) {
  return QStringLiteral(
             "vless://b831381d-6324-4d53-ad4f-%1@node%2.example.net:443?encryption=none&"
             "security=tls&sni=node%2.example.net&type=tcp#%3")
      .arg(index, 12, 10, QLatin1Char('0'))
      .arg(index)
      .arg(QString::fromUtf8(QUrl::toPercentEncoding(label)));
}

LocalSubscription subscription(const QString& id, const QString& name, int first, int count,
                               const QDateTime& now) {
  LocalSubscription sub;
  sub.id = id;
  sub.name = name;
  sub.url = QStringLiteral("https://127.0.0.1/s/") + id;
  sub.updatedAt = now;
  sub.expiresAt = now.addDays(20);
  for (int i = first; i < first + count; ++i) {
    const QString label =
        i < 8 ? QString::fromUtf8(kHomeLabels[i]) : QStringLiteral("Travel %1").arg(i - 7);
    if (auto node = parseNode(profileLine(i, label))) sub.nodes.append(*node);
  }
  return sub;
}

}  // namespace

// What the screen tests control of the outside world (QML's `Fakes`): the service's
// configuration as cached, the tunnel and the bridge's probe runs.
class ScreenFakes : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList events READ events NOTIFY eventsChanged)
  Q_PROPERTY(int probeRuns READ probeRuns NOTIFY eventsChanged)

 public:
  explicit ScreenFakes(QObject* parent = nullptr) : QObject(parent) {}

  AppGraph* graph = nullptr;
  FakeEngine* engine = nullptr;

  QStringList events() const { return events_; }
  int probeRuns() const { return probeRuns_; }
  void record(const QString& event) {
    events_.append(event);
    emit eventsChanged();
  }

  // The configuration the service last sent, as the app cached it; the app loads it again.
  Q_INVOKABLE void setConfig(bool hideFailed, bool smartConnect) {
    RemoteConfig config = RemoteConfig::builtInDefault();
    config.revision = QStringLiteral("test");
    config.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
    config.minAppVersionCode = 1;
    config.recommendedAppVersionCode = 1;
    config.hideFailedServers = hideFailed;
    config.featureFlags[static_cast<std::size_t>(Feature::smartConnect)] = smartConnect;
    config.serverLabels.insert(graphServerId(1), QStringLiteral("Dutch coast"));
    PreferencesConfigCache(graph->platform().preferencesStore(),
                           graph->environment().configNamespace())
        .write(QString::fromUtf8(QJsonDocument(config.toJson()).toJson(QJsonDocument::Compact)));
    graph->remoteConfig()->reload();
  }
  // Nodes whose probe fails (by index), and the first index whose probe runs wait for release().
  Q_INVOKABLE void setProbes(const QList<int>& failing, int holdFrom) {
    failing_ = failing;
    holdFrom_ = holdFrom;
    probeGate_ = std::make_shared<Completion>();
  }
  Q_INVOKABLE void releaseProbes() {
    if (probeGate_) probeGate_->finish();
  }
  Q_INVOKABLE void holdConnect(bool hold) {
    if (!hold && engine->startGate) engine->startGate->finish();
    engine->startGate = hold ? std::make_shared<Completion>() : nullptr;
  }
  Q_INVOKABLE void refuseStarts(bool refuse) { engine->refuse = refuse; }
  Q_INVOKABLE void clearEvents() {
    events_.clear();
    emit eventsChanged();
  }
  // The server id of node `index` of the stored subscriptions.
  Q_INVOKABLE QString serverId(int index) const { return graphServerId(index); }
  Q_INVOKABLE QString accountId(int which) const {
    return which == 0 ? QStringLiteral("local_home") : QStringLiteral("local_travel");
  }

  QCoro::Task<std::vector<std::optional<qint64>>> probe(QStringList payloads, int) {
    ++probeRuns_;
    emit eventsChanged();
    bool held = false;
    for (const QString& payload : payloads) held = held || nodeIndex(payload) >= holdFrom_;
    std::shared_ptr<Completion> gate = probeGate_;
    if (held && gate) co_await gate->wait();
    std::vector<std::optional<qint64>> delays;
    for (const QString& payload : payloads) {
      const int index = nodeIndex(payload);
      if (failing_.contains(index)) {
        delays.push_back(std::nullopt);
      } else {
        delays.push_back(40 + 15 * index);
      }
    }
    co_return delays;
  }

 signals:
  void eventsChanged();

 private:
  static QString graphServerId(int index) {
    const auto node = parseNode(profileLine(index, QStringLiteral("x")));
    return node ? node->id : QString();
  }

  QStringList events_;
  int probeRuns_ = 0;
  QList<int> failing_;
  int holdFrom_ = 1000;
  std::shared_ptr<Completion> probeGate_;
};

}  // namespace zelmor

// Each test file gets an app graph over stores in a temporary folder, holding two imported
// subscriptions (eight servers and two), with the tunnel, the probe runs and the internet check
// replaced by `Fakes`. Nothing leaves the machine: the service's address is loopback and the
// configuration comes from the cache the test writes.
class Setup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    translations_.reset();
    graph_.reset();
    dir_ = std::make_unique<QTemporaryDir>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    fakes_->clearEvents();
    fakes_->setProbes({}, 1000);
    zelmor::AppPlatform platform = zelmor::testPlatform(dir_->path());
    platform.vpnEngine = [this] {
      auto engine = std::make_unique<zelmor::FakeEngine>();
      engine->record = [this](const QString& event) { fakes_->record(event); };
      fakes_->engine = engine.get();
      return engine;
    };
    platform.probe = [this](QStringList payloads, int seconds) {
      return fakes_->probe(std::move(payloads), seconds);
    };
    platform.tunnelVerifier = []() -> QCoro::Task<bool> { co_return true; };
    graph_ = std::make_unique<zelmor::AppGraph>(zelmor::testEnvironment(), std::move(platform));
    fakes_->graph = graph_.get();
    graph_->vpnEngine();

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCoro::waitFor(graph_->subscriptionRepository()->save(
        {zelmor::subscription(QStringLiteral("local_home"), QStringLiteral("Home plan"), 0, 8, now),
         zelmor::subscription(QStringLiteral("local_travel"), QStringLiteral("Travel plan"), 8, 2,
                              now)}));
    fakes_->setConfig(false, true);

    graph_->install(*engine);
    // One instance for the whole run: a registration is for the process, not for one engine.
    static const int registered =
        qmlRegisterSingletonInstance("ZelmorTest", 1, 0, "Fakes", fakes_.get());
    Q_UNUSED(registered);
    translations_ =
        std::make_unique<zelmor::ToolkitTranslations>(*graph_->localeController(), engine);
  }
  void cleanupTestCase() {
    translations_.reset();
    graph_.reset();
  }

 private:
  std::unique_ptr<zelmor::ScreenFakes> fakes_ = std::make_unique<zelmor::ScreenFakes>();
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<zelmor::AppGraph> graph_;
  std::unique_ptr<zelmor::ToolkitTranslations> translations_;
};

QUICK_TEST_MAIN_WITH_SETUP(zelmor_screen_world, Setup)

#include "screen_world_main.moc"
