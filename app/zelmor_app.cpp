#include "app/zelmor_app.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>

#include <array>
#include <utility>

#include "core/diagnostics/log.hpp"
#include "core/frame/bundled_licenses.hpp"

namespace zelmor {

ZelmorApp::ZelmorApp(AppPlatform platform) : platform_(std::move(platform)) {}

ZelmorApp::~ZelmorApp() {
  // The state holds hooks into the graph and the engine's objects bind to it: tear down the
  // window side first.
  state_.reset();
  translations_.reset();
  engine_.reset();
  graph_.reset();
}

void ZelmorApp::initialiseUserInterface() {
  static constexpr std::array kFonts{":/zelmor/fonts/Vazirmatn-Regular.ttf",
                                     ":/zelmor/fonts/Vazirmatn-Medium.ttf",
                                     ":/zelmor/fonts/Vazirmatn-Bold.ttf"};
  for (const char* font : kFonts) QFontDatabase::addApplicationFont(QString::fromLatin1(font));
  QFont font(QStringLiteral("Vazirmatn"));
  QGuiApplication::setFont(font);
}

bool ZelmorApp::start(const EnvironmentDefines& defines) {
  initialiseUserInterface();

  std::optional<AppEnvironment> environment;
  try {
    environment = AppEnvironment::parse(defines);
  } catch (const FormatError& invalid) {
    qCCritical(logApp) << "The build-time environment is invalid:" << invalid.what();
    failed_ = true;
  }

  engine_ = std::make_unique<QQmlApplicationEngine>();
  // Qt 6.4 does not search the resource root where the module's QML files live by default.
  engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
  if (failed_) {
    // A bare window with one line: no router, no providers, the system's look.
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Zelmor/StartupFailure.qml")));
    return !engine_->rootObjects().isEmpty();
  }

  QQuickStyle::setStyle(QStringLiteral("Material"));
  graph_ = std::make_unique<AppGraph>(std::move(environment), platform_);
  // The licence page lists what the app ships; registered before anything is shown.
  registerBundledLicenses(*graph_->licenses());
  // From here on the log file records what happens.
  qCInfo(logApp).noquote() << "Zelmor" << graph_->version() << "starting; log in"
                           << graph_->diagnostics()->logFolder();
  graph_->install(*engine_);
  translations_ = std::make_unique<ToolkitTranslations>(*graph_->localeController(), engine_.get());
  state_ = std::make_unique<ZelmorAppState>(graph_->refreshHooks(),
                                            graph_->environment().authCallback.has_value(),
                                            std::make_unique<QtTicker>(), platform_.steadyNow);
  engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Zelmor/ZelmorApp.qml")));
  QQuickWindow* root = window();
  if (root == nullptr) return false;
  restoreWindowPlacement(*root, graph_->preferences());
  state_->attach(*root);
  return true;
}

// The window comes back where the user left it, when that place is still on a screen; its size
// never goes below the window's minimum. It is saved when the app quits.
void ZelmorApp::restoreWindowPlacement(QQuickWindow& root,
                                       std::shared_ptr<AppPreferences> preferences) {
  if (const std::optional<QRect> saved = preferences->windowGeometry()) {
    const QSize size = saved->size().expandedTo(root.minimumSize());
    if (QGuiApplication::screenAt(saved->center()) != nullptr) {
      root.setGeometry(QRect(saved->topLeft(), size));
    } else {
      root.resize(size);
    }
  }
  QObject::connect(qGuiApp, &QGuiApplication::aboutToQuit, &root, [&root, preferences] {
    if (root.visibility() == QWindow::Windowed) preferences->setWindowGeometry(root.geometry());
  });
}

QQuickWindow* ZelmorApp::window() const {
  if (!engine_ || engine_->rootObjects().isEmpty()) return nullptr;
  return qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
}

}  // namespace zelmor
