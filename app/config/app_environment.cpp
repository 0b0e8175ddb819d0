/*
 * Turns the build's environment texts into a validated AppEnvironment and derives storage
 * namespaces from it. parse checks the name, API base, optional callback, bot and production rule
 * in that order, throwing FormatError at the first failure, then collects the allowed hosts.
 */
#include "app/config/app_environment.hpp"

#include <QRegularExpression>

#include <array>
#include <utility>

namespace zelmor {
namespace {

// environmentNameText returns an empty string for any value missing from this table.
constexpr std::array<std::pair<AppEnvironmentName, const char*>, 4> kNames{{
    {AppEnvironmentName::development, "development"},
    {AppEnvironmentName::staging, "staging"},
    {AppEnvironmentName::production, "production"},
    {AppEnvironmentName::standalone, "standalone"},
}};

// QUrl in strict mode rejects what a URI parser rejects (spaces, bad escapes, bad ports).
std::optional<QUrl> parseUri(const QString& text) {
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

// Shared form of the API base and the callback: https on the effective port 443, a host, and
// nothing that could carry extra meaning (user info, query, fragment).
bool isPlainHttpsAt(const QUrl& url, const QString& path) {
  return url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
         url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
         url.port(443) == 443 && url.path(QUrl::FullyEncoded) == path;
}

}  // namespace

QString environmentNameText(AppEnvironmentName name) {
  for (const auto& [value, text] : kNames) {
    if (value == name) return QString::fromLatin1(text);
  }
  return {};
}

AppEnvironment AppEnvironment::parse(const EnvironmentDefines& defines) {
  AppEnvironment env;
  bool known = false;
  for (const auto& [value, text] : kNames) {
    if (defines.name == QLatin1String(text)) {
      env.name = value;
      known = true;
    }
  }
  if (!known) throw FormatError("Invalid environment");
  if (env.name == AppEnvironmentName::standalone) {
    throw FormatError("Standalone builds do not configure a backend");
  }

  const auto api = parseUri(defines.apiBase);
  if (!api || !isPlainHttpsAt(*api, QStringLiteral("/api/app/v1/"))) {
    throw FormatError("Invalid native API base");
  }
  env.apiBase = api;

  // A callback that fails to parse, an empty one included, is left unset rather than rejected;
  // only production requires it below.
  if (const auto callback = parseUri(defines.authCallback)) {
    if (!isPlainHttpsAt(*callback, QStringLiteral("/auth/callback"))) {
      throw FormatError("Invalid auth callback");
    }
    env.authCallback = callback;
  }

  // Anchored, so the whole username must be 5 to 32 letters, digits or underscores: "abcd" fails,
  // "abc_12" passes.
  static const QRegularExpression kBot(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_]{5,32}")));
  if (!kBot.match(defines.botUsername).hasMatch()) throw FormatError("Invalid bot");
  env.botUsername = defines.botUsername;

  // The bot has already been checked above, so here only a missing callback can fail.
  if (env.name == AppEnvironmentName::production && !env.authCallback) {
    throw FormatError("Production callback and bot are required");
  }

  // Empty pieces, as from "a,,b" or an empty text, are skipped, and duplicates collapse in the
  // set.
  for (const QString& host : defines.allowedHosts.split(QLatin1Char(','))) {
    if (!host.isEmpty()) env.allowedHosts.insert(host);
  }
  return env;
}

EnvironmentDefines AppEnvironment::buildDefines() {
  return EnvironmentDefines{
      QStringLiteral(ZELMOR_ENV_NAME),      QStringLiteral(ZELMOR_API_BASE),
      QStringLiteral(ZELMOR_AUTH_CALLBACK), QStringLiteral(ZELMOR_BOT_USERNAME),
      QStringLiteral(ZELMOR_ALLOWED_HOSTS),
  };
}

QString AppEnvironment::secretNamespace() const {
  const QString tail = apiBase ? apiBase->host() : QStringLiteral("unconfigured");
  return environmentNameText(name) + QLatin1Char(':') + tail;
}

QString AppEnvironment::configNamespace() const {
  if (!apiBase) return environmentNameText(name) + QStringLiteral(":unconfigured");
  QString origin = apiBase->scheme() + QStringLiteral("://") + apiBase->host();
  // port() is -1 when the URL names none, and an explicit 443 is also left out, so both forms give
  // the same namespace.
  if (apiBase->port() != -1 && apiBase->port() != 443) {
    origin += QLatin1Char(':') + QString::number(apiBase->port());
  }
  return environmentNameText(name) + QLatin1Char(':') + origin;
}

}  // namespace zelmor
