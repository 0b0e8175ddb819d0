#include "desktop/desktop_engine/desktop_host.hpp"

#include <QCoreApplication>
#include <QFileInfo>

#include "core/api/engine_error.hpp"
#include "desktop/desktop_engine/bridge_launch.hpp"

namespace zelmor {

SystemDesktopHost::SystemDesktopHost(std::optional<std::filesystem::path> bridge)
    : bridge_(std::move(bridge)) {}

std::optional<QString> SystemDesktopHost::helperPath() const {
  std::filesystem::path path;
  if (bridge_) {
    path = *bridge_;
  } else {
    // The client's own directory, from the running executable: a working directory or PATH
    // entry chosen by someone else must never decide which program gets tunnel rights.
    const QString dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty()) return std::nullopt;
    path = std::filesystem::path(dir.toStdWString()) / bridgeExecutableName();
  }
  const QFileInfo info(QString::fromStdWString(path.wstring()));
  if (!info.isAbsolute() || !info.isFile() || !info.isExecutable()) return std::nullopt;
  return info.absoluteFilePath();
}

QCoro::Task<> SystemDesktopHost::launch(QString bootstrapPath) {
  const auto bridge = helperPath();
  if (!bridge) throw EngineError(QStringLiteral("DESKTOP_HELPER_UNAVAILABLE"));
  const BridgeLaunch launched =
      launchBridgeProcess(std::filesystem::path(bridge->toStdWString()),
                          std::filesystem::path(bootstrapPath.toStdWString()));
  if (launched.errorCode) throw EngineError(QString::fromStdString(*launched.errorCode));
  lastPid_ = launched.pid;
  co_return;
}

}  // namespace zelmor
