/*
 * Gives failures their text and filters error codes: the constructor builds the what() string once
 * from the kind, and isKnownErrorCode is a linear scan of a fixed list of the service codes the
 * app accepts.
 */
#include "core/api/api_failure.hpp"

#include <array>

namespace zelmor {

namespace {

// Exact, case-sensitive spellings; a code not listed here is treated as unknown by
// isKnownErrorCode.
constexpr std::array<std::u16string_view, 17> kKnownCodes = {
    u"SUBSCRIPTION_IMPORT_DISABLED",
    u"SUBSCRIPTION_URL_UNAVAILABLE",
    u"PROFILE_REQUEST_TIMEOUT",
    u"PROFILE_WINDOW_TOO_SHORT",
    u"PROVIDER_MAPPING_UNAVAILABLE",
    u"PROVIDER_UNAVAILABLE",
    u"PROVIDER_BUSY",
    u"PROVIDER_RESPONSE_INVALID",
    u"PROVIDER_SNAPSHOT_CHANGED",
    u"HWID_UNSUPPORTED",
    u"HWID_POLICY_UNVERIFIED",
    u"PROFILE_UNSUPPORTED",
    u"ACCOUNT_NOT_CONNECTABLE",
    u"SERVICE_UNAVAILABLE",
    u"RATE_LIMITED",
    u"INVALID_SESSION",
    u"NOT_FOUND",
};

}  // namespace

QString apiFailureKindName(ApiFailureKind kind) {
  switch (kind) {
    case ApiFailureKind::network:
      return QStringLiteral("network");
    case ApiFailureKind::unauthorized:
      return QStringLiteral("unauthorized");
    case ApiFailureKind::forbidden:
      return QStringLiteral("forbidden");
    case ApiFailureKind::notFound:
      return QStringLiteral("notFound");
    case ApiFailureKind::conflict:
      return QStringLiteral("conflict");
    case ApiFailureKind::throttled:
      return QStringLiteral("throttled");
    case ApiFailureKind::unavailable:
      return QStringLiteral("unavailable");
    case ApiFailureKind::invalidResponse:
      return QStringLiteral("invalidResponse");
  }
  // Reached only for a value outside the listed enumerators, for example one cast from an integer;
  // such a kind is named unavailable.
  return QStringLiteral("unavailable");
}

ApiFailure::ApiFailure(ApiFailureKind kind, std::optional<QString> code,
                       std::optional<std::chrono::seconds> retryAfter)
    : kind_(kind),
      code_(std::move(code)),
      retryAfter_(retryAfter),
      what_(toString().toStdString()) {}

QString ApiFailure::toString() const {
  return QStringLiteral("ApiFailure(%1)").arg(apiFailureKindName(kind_));
}

bool isKnownErrorCode(QStringView code) {
  for (auto known : kKnownCodes) {
    if (code == QStringView(known.data(), qsizetype(known.size()))) return true;
  }
  return false;
}

}  // namespace zelmor
