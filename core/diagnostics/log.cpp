#include "core/diagnostics/log.hpp"

#include <QRegularExpression>

#include "core/api/api_failure.hpp"
#include "core/api/engine_error.hpp"
#include "core/errors/format_error.hpp"
#include "core/errors/state_error.hpp"

namespace zelmor {

Q_LOGGING_CATEGORY(logApp, "zelmor.app")
Q_LOGGING_CATEGORY(logAuth, "zelmor.auth")
Q_LOGGING_CATEGORY(logApi, "zelmor.api")
Q_LOGGING_CATEGORY(logConfig, "zelmor.config")
Q_LOGGING_CATEGORY(logLinks, "zelmor.links")
Q_LOGGING_CATEGORY(logStorage, "zelmor.storage")
Q_LOGGING_CATEGORY(logConnection, "zelmor.connection")
Q_LOGGING_CATEGORY(logSubscriptions, "zelmor.subscriptions")
Q_LOGGING_CATEGORY(logServers, "zelmor.servers")
Q_LOGGING_CATEGORY(logEngine, "zelmor.engine")

QString redacted(const QString& secret) {
  if (secret.isEmpty()) return QStringLiteral("<empty>");
  return QStringLiteral("<redacted, %1 chars>").arg(secret.size());
}

QString failureForLog(const std::exception_ptr& failure) {
  if (!failure) return QStringLiteral("no failure");
  try {
    std::rethrow_exception(failure);
  } catch (const ApiFailure& api) {
    QString text = api.toString();
    if (api.code() && isKnownErrorCode(*api.code())) text += QStringLiteral(" code ") + *api.code();
    return text;
  } catch (const EngineError& engine) {
    return QStringLiteral("EngineError(%1)").arg(scrubSecrets(engine.code()));
  } catch (const StateError& state) {
    // Fixed texts or upper-case codes by construction.
    return QStringLiteral("StateError(%1)").arg(QString::fromStdString(state.what()));
  } catch (const FormatError& format) {
    return QStringLiteral("FormatError(%1)")
        .arg(scrubSecrets(QString::fromStdString(format.what())));
  } catch (const std::exception& other) {
    return QStringLiteral("exception(%1)").arg(scrubSecrets(QString::fromLocal8Bit(other.what())));
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

QString scrubSecrets(QString text) {
  struct Rule {
    QRegularExpression pattern;
    QString replacement;
  };
  static const Rule kRules[] = {
      // Share links carry the user id and the server's keys in every part.
      {QRegularExpression(QStringLiteral(R"((?i)\b(vless|vmess|trojan|ss|hysteria2?)://\S+)")),
       QStringLiteral(R"(\1://<redacted>)")},
      // Queries and fragments of any link: sign-in states, codes, tokens, subscription keys.
      {QRegularExpression(QStringLiteral(R"((\b[a-z][a-z0-9+.-]*://[^\s?#]*)[?#]\S*)")),
       QStringLiteral(R"(\1?<redacted>)")},
      {QRegularExpression(QStringLiteral(R"((?i)\b(bearer)\s+\S+)")),
       QStringLiteral(R"(\1 <redacted>)")},
      {QRegularExpression(QStringLiteral(
           R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)")),
       QStringLiteral("<uuid>")},
      // Opaque tokens: long runs of base64url or hex characters with letters and digits (a JWT
      // is three of them). Words and paths of the program's own messages have no such runs.
      {QRegularExpression(QStringLiteral(
           R"((?=[A-Za-z0-9_-]*[0-9])(?=[A-Za-z0-9_-]*[A-Za-z])[A-Za-z0-9_-]{20,})")),
       QStringLiteral("<redacted>")},
  };
  for (const Rule& rule : kRules) text.replace(rule.pattern, rule.replacement);
  return text;
}

}  // namespace zelmor
