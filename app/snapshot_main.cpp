// zelmor_client_snapshot: starts the client exactly as zelmor_client does, waits for the first
// frame, reports start-up time and resident memory, optionally saves the window as a PNG, and
// quits. Used by scripts/screenshot.sh and bench/client/startup_bench.sh; not shipped.
#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

#include "app/bootstrap/app_graph.hpp"
#include "app/zelmor_app.hpp"
#include "core/diagnostics/log.hpp"
#include "core/navigation/navigation.hpp"
#include "core/settings/theme_controller.hpp"

// Registers the statically linked Zelmor QML module with the application, so the engine can load
// its types without a plugin on disk.
Q_IMPORT_QML_PLUGIN(ZelmorPlugin)

namespace {

// Resident set size of this process in kilobytes (Linux).
long residentKilobytes() {
  // Returns -1 when the file cannot be opened, as on systems without /proc, or when no VmRSS line
  // is found.
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // For "VmRSS:\t  51234 kB", dropping the six-character tag and trimming leaves "51234 kB",
    // whose first space-separated field converts to 51234.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  return -1;
}

// Stores a pasted subscription first, then opens `route`, where "{added}" names its id.
QCoro::Task<> addThenGo(zelmor::AppGraph* graph, QString text, QString route) {
  // A refused subscription is only logged: the route is still opened, with any "{added}" left
  // unreplaced.
  try {
    const zelmor::LocalSubscription added =
        co_await graph->subscriptions()->add(text, std::nullopt);
    // For example, route "/accounts/{added}" and a stored id "abc" become "/accounts/abc".
    route.replace(QStringLiteral("{added}"), added.id);
  } catch (...) {
    qCWarning(zelmor::logApp).noquote()
        << "Snapshot subscription refused:" << zelmor::failureForLog(std::current_exception());
  }
  // go replaces the whole page stack, so the snapshot shows only this location.
  graph->router()->go(route);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Started before the application object exists, so first_frame_ms includes its construction and
  // the whole start-up.
  QElapsedTimer sinceMain;
  sinceMain.start();
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Zelmor"));
  QGuiApplication::setOrganizationName(QStringLiteral("Zelmor"));

  QCommandLineParser options;
  options.addHelpOption();
  const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("PNG to write"),
                               QStringLiteral("file"));
  const QCommandLineOption language(QStringLiteral("language"), QStringLiteral("fa or en"),
                                    QStringLiteral("code"));
  const QCommandLineOption route(QStringLiteral("route"), QStringLiteral("location to open"),
                                 QStringLiteral("path"));
  const QCommandLineOption settle(QStringLiteral("settle-ms"),
                                  QStringLiteral("wait after the first frame"),
                                  QStringLiteral("ms"), QStringLiteral("600"));
  const QCommandLineOption theme(QStringLiteral("theme"), QStringLiteral("dark or light"),
                                 QStringLiteral("mode"));
  const QCommandLineOption add(QStringLiteral("add"),
                               QStringLiteral("subscription or profile to store before the route"),
                               QStringLiteral("text"));
  const QCommandLineOption onboarded(QStringLiteral("onboarded"),
                                     QStringLiteral("skip the welcome of a fresh installation"));
  options.addOptions({out, language, route, settle, theme, add, onboarded});
  // Handles --help itself, and an unknown option or a missing value ends the process here.
  options.process(app);

  // Declared after the application object, so it is destroyed first.
  zelmor::ZelmorApp root;
  // Exit code 1 means start-up showed no window; 2 further down means the PNG could not be saved.
  if (!root.start()) return 1;
  // Without a graph, as on the failure screen, the flag is not stored and the language, theme and
  // route settings below are skipped too.
  if (options.isSet(onboarded) && root.graph() != nullptr) {
    root.graph()->preferences()->store().setBool(
        QString::fromLatin1(zelmor::AccountPromptsState::kOnboardingKey), true);
  }
  QQuickWindow* window = root.window();
  if (window == nullptr) return 1;

  // Single-shot: only the first swapped frame starts the timers below, and later frames do nothing
  // here.
  QObject::connect(
      window, &QQuickWindow::frameSwapped, &app,
      [&] {
        const qint64 firstFrameMs = sinceMain.elapsed();
        // Built from a millisecond clock, so the nanosecond value only changes in steps of one
        // million.
        const qint64 epochNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
        // Apply the requested language and page after the saved appearance was restored.
        QTimer::singleShot(0, &app, [&] {
          if (root.graph() != nullptr) {
            if (options.isSet(language))
              root.graph()->localeController()->select(options.value(language));
            if (options.isSet(theme))
              root.graph()->themeController()->select(options.value(theme) == QLatin1String("light")
                                                          ? zelmor::ThemeController::Mode::Light
                                                          : zelmor::ThemeController::Mode::Dark);
            if (options.isSet(add)) {
              // The task is not awaited here; the route opens from inside it once the store
              // finishes, which can be after the settle timer has already fired.
              addThenGo(root.graph(), options.value(add),
                        options.isSet(route) ? options.value(route) : QStringLiteral("/"));
            } else if (options.isSet(route)) {
              root.graph()->router()->go(options.value(route));
            }
          }
        });
        // The settle delay counts from the first frame, independent of the work above; the two
        // timings are captured by value because the outer lambda's locals are gone when this timer
        // fires. A non-numeric --settle-ms converts to 0.
        QTimer::singleShot(options.value(settle).toInt(), &app, [&, firstFrameMs, epochNs] {
          std::printf("first_frame_ms=%lld\nfirst_frame_epoch_ns=%lld\nrss_kb=%ld\n",
                      static_cast<long long>(firstFrameMs), static_cast<long long>(epochNs),
                      residentKilobytes());
          int status = 0;
          if (options.isSet(out)) {
            const QImage image = window->grabWindow();
            status = image.save(options.value(out)) ? 0 : 2;
          }
          // Flushes before exiting, so a script reading the pipe gets every line.
          std::fflush(stdout);
          QGuiApplication::exit(status);
        });
      },
      Qt::SingleShotConnection);
  return QGuiApplication::exec();
}
