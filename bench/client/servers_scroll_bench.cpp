// The servers screen with 500 servers, scrolled through its whole list and back several times,
// one step per frame: prints the time between frames and the time the scene graph spent on each
// frame (synchronise and render), as mean, median, 95th and 99th percentile and maximum.
//   zelmor_servers_scroll_bench [--passes N] [--step PX]
// The screen runs over a whole app graph with stores in a temporary folder holding one imported
// subscription of 500 servers, all measured (the probe runs answer at once), so every row shows
// its flag, latency and signal bars as in use. Nothing leaves the machine.
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/bootstrap/app_graph.hpp"
#include "core/subscriptions/subscription_parser.hpp"
#include "test_platform.hpp"

Q_IMPORT_QML_PLUGIN(ZelmorPlugin)

namespace {

// Row labels repeat in this order, one place per server by index modulo 8.
const char* const kPlaces[] = {"🇩🇪 Frankfurt", "🇳🇱 Amsterdam", "🇫🇷 Paris", "🇺🇸 New York",
                               "🇬🇧 London",    "🇸🇪 Stockholm", "🇯🇵 Tokyo", "🇮🇹 Milan"};

// Only lines that parseNode accepts become nodes, so the subscription holds 500 nodes only if all
// 500 lines parse; otherwise the wait for 500 rows below gives up.
zelmor::LocalSubscription fiveHundredServers() {
  zelmor::LocalSubscription sub;
  sub.id = QStringLiteral("local_bench");
  sub.name = QStringLiteral("Bench plan");
  sub.url = QStringLiteral("https://127.0.0.1/s/bench");
  sub.updatedAt = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < 500; ++i) {
    // Server 9, for instance, gets the second place followed by " 9".
    const QString label = QStringLiteral("%1 %2").arg(QString::fromUtf8(kPlaces[i % 8])).arg(i);
    // The last group of the identifier is the index zero-padded to twelve digits (7 gives
    // 000000000007), so each node has its own id and host; both "%2" placeholders take the same
    // index, and the percent-encoded label becomes the fragment.
    const QString line =
        QStringLiteral(
            "vless://b831381d-6324-4d53-ad4f-%1@node%2.example.net:443?encryption=none&"
            "security=tls&sni=node%2.example.net&type=tcp#%3")
            .arg(i, 12, 10, QLatin1Char('0'))
            .arg(i)
            .arg(QString::fromUtf8(QUrl::toPercentEncoding(label)));
    if (auto node = zelmor::parseNode(line)) sub.nodes.append(*node);
  }
  return sub;
}

struct Summary {
  double mean = 0, p50 = 0, p95 = 0, p99 = 0, max = 0;
};

// Takes a copy and sorts it; a percentile is the value at index floor(q·n), capped at n − 1. With
// 200 values p50 is index 100, p95 index 190 and p99 index 198; an empty list prints all zeros.
Summary summarise(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (double v : values) sum += v;
  const auto at = [&](double q) {
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
  };
  s.mean = sum / values.size();
  s.p50 = at(0.5);
  s.p95 = at(0.95);
  s.p99 = at(0.99);
  s.max = values.back();
  return s;
}

// The label is left-aligned in 22 columns so the two result lines line up.
void print(const char* what, const Summary& s) {
  std::printf("%-22s mean %6.2f  p50 %6.2f  p95 %6.2f  p99 %6.2f  max %6.2f ms\n", what, s.mean,
              s.p50, s.p95, s.p99, s.max);
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  QCommandLineParser options;
  options.addHelpOption();
  const QCommandLineOption passes(QStringLiteral("passes"), QStringLiteral("down-and-up passes"),
                                  QStringLiteral("n"), QStringLiteral("3"));
  const QCommandLineOption step(QStringLiteral("step"), QStringLiteral("pixels per frame"),
                                QStringLiteral("px"), QStringLiteral("40"));
  options.addOptions({passes, step});
  options.process(app);

  // The stores live in this folder, which is removed when main returns.
  QTemporaryDir dir;
  zelmor::AppPlatform platform = zelmor::testPlatform(dir.path());
  // Probe runs answer at once, so that every row carries a measurement.
  platform.probe = [](QStringList payloads,
                      int) -> QCoro::Task<std::vector<std::optional<qint64>>> {
    std::vector<std::optional<qint64>> delays;
    for (qsizetype i = 0; i < payloads.size(); ++i) delays.push_back(60 + (i * 37) % 300);
    co_return delays;
  };
  platform.tunnelVerifier = []() -> QCoro::Task<bool> { co_return false; };
  zelmor::AppGraph graph(zelmor::testEnvironment(), std::move(platform));
  // Blocks until the subscription is saved, so the page created below finds it.
  QCoro::waitFor(graph.subscriptionRepository()->save({fiveHundredServers()}));
  graph.localeController()->select(QStringLiteral("en"));

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  graph.install(engine);
  QQmlComponent component(&engine);
  // The alias exposes the ServersPage to this code through the window's "page" property.
  component.setData(R"(
      import QtQuick
      import Zelmor.Servers
      Window {
          width: 1100; height: 800; visible: true; color: "#020D14"
          property alias page: page
          ServersPage { id: page; anchors.fill: parent }
      })",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  // A failed creation, or a root that is not a window, ends the run with the component's errors
  // and exit code 1.
  if (!window) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  auto* page = root->property("page").value<QQuickItem*>();
  QObject* state = page->property("serversState").value<QObject*>();

  // Wait for the 500 rows, then measure them all.
  QElapsedTimer clock;
  clock.start();
  // Polls the event loop in slices of up to 50 ms until all rows exist or 20 s have passed since
  // the clock started.
  while (state->property("rows").toList().size() < 500 && clock.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (state->property("rows").toList().size() < 500) {
    std::fprintf(stderr, "the list did not load\n");
    return 1;
  }
  // The 40 s limit below counts from the same start, so measuring only gets what loading left of
  // it; fewer than 500 measurements are reported, not treated as a failure.
  QMetaObject::invokeMethod(state, "measure");
  while (state->property("measured").toInt() < 500 && clock.elapsed() < 40000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  std::printf("servers: %d rows, %d measured, ready after %lld ms\n",
              int(state->property("rows").toList().size()), state->property("measured").toInt(),
              static_cast<long long>(clock.elapsed()));

  auto* list = page->findChild<QQuickItem*>(QStringLiteral("serverList"));
  // The largest scroll offset: a content height of 30000 px in an 800 px list gives 29200.
  const double end = list->property("contentHeight").toDouble() - list->height();
  const double px = options.value(step).toDouble();
  const int wanted = options.value(passes).toInt();

  std::vector<double> intervals;
  std::vector<double> work;
  QElapsedTimer frame;
  QElapsedTimer sync;
  double y = 0;
  int direction = 1;
  int done = 0;
  // The two direct connections bracket each frame's synchronise and render in the thread that
  // emits them; afterRendering stores the time since the matching beforeSynchronizing.
  QObject::connect(
      window, &QQuickWindow::beforeSynchronizing, window, [&] { sync.start(); },
      Qt::DirectConnection);
  QObject::connect(
      window, &QQuickWindow::afterRendering, window,
      [&] { work.push_back(sync.nsecsElapsed() / 1e6); }, Qt::DirectConnection);
  // Each swapped frame records the time since the previous swap (the first only starts the clock,
  // so there is one interval fewer than frames) and moves the list one step.
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
    if (frame.isValid()) intervals.push_back(frame.nsecsElapsed() / 1e6);
    frame.start();
    y += direction * px;
    // The offset is clamped at each end and the direction flips; a pass is counted only on
    // returning to the top. With end 1000 and 40 px steps, the bottom is reached on the 25th step
    // and the top 25 steps later.
    if (y >= end) {
      y = end;
      direction = -1;
    } else if (y <= 0) {
      y = 0;
      direction = 1;
      ++done;
    }
    list->setProperty("contentY", y);
    // quit only ends app.exec once control returns to the event loop.
    if (done >= wanted) QCoreApplication::quit();
    // Requests the next frame, so frames keep coming one after another without waiting on other
    // updates.
    window->update();
  });
  // Starts at the top and asks for the first frame, which sets the loop going.
  list->setProperty("contentY", 0.0);
  window->update();
  app.exec();

  // The frame count printed is the number of intervals.
  std::printf("scrolled %d passes over %.0f px in %zu frames (%g px per frame)\n", wanted, end,
              intervals.size(), px);
  print("frame interval", summarise(intervals));
  print("sync + render", summarise(work));
  return 0;
}
