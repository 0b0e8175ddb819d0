#pragma once

#include <QQmlApplicationEngine>

#include <memory>

#include "app/bootstrap/app_graph.hpp"
#include "app/bootstrap/app_platform.hpp"
#include "app/bootstrap/zelmor_app_state.hpp"
#include "app/config/app_environment.hpp"
#include "app/localization/toolkit_translations.hpp"

class QQuickWindow;

namespace zelmor {

// The start of the client: validates the build-time environment, builds the object graph and
// shows the root window, or, when the environment is invalid, a one-line failure screen and
// nothing else.
class ZelmorApp {
 public:
  explicit ZelmorApp(AppPlatform platform = AppPlatform::system());
  ~ZelmorApp();
  ZelmorApp(const ZelmorApp&) = delete;
  ZelmorApp& operator=(const ZelmorApp&) = delete;

  // Runs the start-up steps; false when no window could be shown.
  bool start(const EnvironmentDefines& defines = AppEnvironment::buildDefines());

  // Null when the environment was invalid.
  AppGraph* graph() const { return graph_.get(); }
  ZelmorAppState* state() const { return state_.get(); }
  QQuickWindow* window() const;
  QQmlApplicationEngine& engine() { return *engine_; }
  bool showsFailureScreen() const { return failed_; }

 private:
  static void restoreWindowPlacement(QQuickWindow& root,
                                     std::shared_ptr<AppPreferences> preferences);
  static void initialiseUserInterface();

  AppPlatform platform_;
  // Declared before the engine: the QML objects that use the graph go first.
  std::unique_ptr<AppGraph> graph_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<ToolkitTranslations> translations_;
  std::unique_ptr<ZelmorAppState> state_;
  bool failed_ = false;
};

}  // namespace zelmor
