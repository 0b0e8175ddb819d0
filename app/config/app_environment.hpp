#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
#include <string_view>

#include "core/errors/format_error.hpp"
#include "zelmor/version.hpp"

namespace zelmor {

// Which deployment a build talks to; the order is fixed.
enum class AppEnvironmentName { development, staging, production, standalone };

QString environmentNameText(AppEnvironmentName name);

// The five texts that a build fixes; see AppEnvironment::fromDefines.
struct EnvironmentDefines {
  QString name;
  QString apiBase;
  QString authCallback;
  QString botUsername;
  QString allowedHosts;
};

// The build-time environment: immutable and one per process.
struct AppEnvironment {
  AppEnvironmentName name = AppEnvironmentName::staging;
  std::optional<QUrl> apiBase;
  std::optional<QUrl> authCallback;
  QString botUsername;
  QSet<QString> allowedHosts;

  // Validates the texts; throws FormatError with a fixed message at the first failure.
  static AppEnvironment parse(const EnvironmentDefines& defines);
  // The texts compiled into this build (CMake cache options ZELMOR_ENV_NAME and friends).
  static EnvironmentDefines buildDefines();
  static AppEnvironment fromDefines() { return parse(buildDefines()); }

  // Namespace of the secure store: environment name, ":", then the API host or "unconfigured".
  QString secretNamespace() const;
  // Namespace of the remote configuration cache: environment name, ":", then the API origin
  // ("https://" and the host, a port only when not the default) or "unconfigured".
  QString configNamespace() const;
};

// Build constants; the version and version code come from zelmor/version.hpp.
inline constexpr std::string_view kPlatformWord = "windows";

}  // namespace zelmor
