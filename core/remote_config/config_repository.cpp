/*
 * Loads the public configuration with a three-step fallback that never fails. load() hands fetch()
 * to a SharedLoad, so callers that arrive while a fetch runs await the same task. fetch() tries
 * the network first, then the cached text, then the built-in default. A network copy that
 * RemoteConfig::parse accepts is written to the cache in its toJson form before it is returned,
 * and the next offline run parses that text again. std::exception failures from the network or the
 * cache are logged and swallowed.
 */
#include "core/remote_config/config_repository.hpp"

#include <QJsonDocument>

#include "core/diagnostics/log.hpp"

namespace zelmor {

ConfigRepository::ConfigRepository(std::shared_ptr<NativeApi> api,
                                   std::shared_ptr<ConfigCache> cache, UtcClock clock)
    : api_(std::move(api)), cache_(std::move(cache)), clock_(std::move(clock)) {}

QCoro::Task<RemoteConfig> ConfigRepository::load() {
  SharedLoad<RemoteConfig>::Loader loader = [this] { return fetch(); };
  RemoteConfig config = co_await running_.get(loader);
  // The shared load memoises; a load here is only shared while it runs.
  if (!running_.running()) running_.reset();
  co_return config;
}

QCoro::Task<RemoteConfig> ConfigRepository::fetch() {
  // The time is taken once, so the network copy and the cached copy are checked for expiry against
  // the same instant.
  const QDateTime now = clock_();
  std::optional<QJsonObject> answer;
  try {
    QJsonObject response = co_await api_->get(QStringLiteral("config"), false);
    answer = std::move(response);
  } catch (const std::exception&) {
    // Any failed fetch falls through to the cache.
    qCInfo(logConfig).noquote() << "Configuration fetch failed, using the cached copy:"
                                << failureForLog(std::current_exception());
  }
  // A response that arrives but is refused by parse falls through to the cache, just as a failed
  // request does.
  if (answer) {
    if (auto config = RemoteConfig::parse(*answer, now)) {
      const QString text =
          QString::fromUtf8(QJsonDocument(config->toJson()).toJson(QJsonDocument::Compact));
      try {
        cache_->write(text);
      } catch (const std::exception&) {
        // A cache that cannot be written only costs the offline fallback.
        qCWarning(logConfig).noquote()
            << "Configuration cache not written:" << failureForLog(std::current_exception());
      }
      co_return *config;
    }
  }

  std::optional<QString> cached;
  try {
    cached = cache_->read();
  } catch (const std::exception&) {
    qCWarning(logConfig).noquote()
        << "Configuration cache not readable:" << failureForLog(std::current_exception());
  }
  if (cached) {
    QJsonParseError error{};
    // The cached text goes through parse again, so a copy whose expiry has passed since it was
    // written is refused here.
    const QJsonDocument document = QJsonDocument::fromJson(cached->toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
      if (auto config = RemoteConfig::parse(document.object(), now)) co_return *config;
    }
    qCInfo(logConfig) << "The cached configuration is refused";
  }
  qCInfo(logConfig) << "Using the built-in configuration";
  co_return RemoteConfig::builtInDefault();
}

}  // namespace zelmor
