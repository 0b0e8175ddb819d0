/*
 * Checks failureMessage, which turns a captured exception into text for the user: English when its
 * second argument is true, the default language otherwise. Each case pairs an exception_ptr with
 * both expected texts. For ApiFailure the text follows the kind, and a recognised code can pick a
 * different text and is appended in parentheses. StateError and EngineError are mapped by their
 * code. Any other exception, including FormatError and a null pointer, falls back to one generic
 * text, so raw exception messages never reach the user.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/api/api_failure.hpp"
#include "core/api/engine_error.hpp"
#include "core/api/failure_message.hpp"
#include "core/errors/format_error.hpp"
#include "core/errors/state_error.hpp"

namespace zelmor {
namespace {

struct MessageCase {
  const char* name;
  std::exception_ptr error;
  QString english;
  QString persian;
};

TEST(FailureMessage, ChoosesTheTextForEveryKindOfFailure) {
  using K = ApiFailureKind;
  // Wraps an ApiFailure, with an optional code, in the exception_ptr form that failureMessage
  // takes.
  const auto api = [](K kind, std::optional<QString> code = std::nullopt) {
    return std::make_exception_ptr(ApiFailure(kind, std::move(code)));
  };
  // Texts shared by several rows: the load text for network and unavailable kinds, the generic
  // text for anything unrecognised, and the tunnel text for both tunnel state codes.
  const QString loadEn = "Could not load data. Check your network and retry.";
  const QString loadFa = "دریافت اطلاعات انجام نشد؛ اینترنت را بررسی و دوباره تلاش کنید.";
  const QString genericEn = "Could not complete. Check your connection and try again.";
  const QString genericFa = "انجام نشد. اتصال اینترنت را بررسی و دوباره تلاش کنید.";
  const QString deviceEn =
      "This account requires device validation that the Bot API cannot currently provide.";
  const QString tunnelEn =
      "Internet access through this server could not be verified. Try another server.";
  const QString tunnelFa = "دسترسی اینترنت از این سرور تأیید نشد؛ سرور دیگری را امتحان کنید.";
  // PROVIDER_BUSY is appended even though the kind's own text is the general load text.
  // SOMETHING_ELSE on network gets no suffix, because unrecognised codes are hidden. For conflict,
  // the code alone picks between the device-validation text and the connectability text.
  const MessageCase cases[] = {
      {"busy code on generic kind", api(K::unavailable, "PROVIDER_BUSY"),
       loadEn + " (PROVIDER_BUSY)", loadFa + " (PROVIDER_BUSY)"},
      {"unauthorized without code", api(K::unauthorized), "Reconnect your Bot session.",
       "نشست ربات معتبر نیست؛ دوباره به ربات متصل شوید."},
      {"unauthorized with other code", api(K::unauthorized, "INVALID_SESSION"),
       "Reconnect your Bot session. (INVALID_SESSION)",
       "نشست ربات معتبر نیست؛ دوباره به ربات متصل شوید. (INVALID_SESSION)"},
      {"throttled", api(K::throttled), "Too many requests. Wait and try again.",
       "تعداد درخواستها زیاد است؛ کمی صبر کنید و دوباره تلاش کنید."},
      {"device validation", api(K::conflict, "HWID_POLICY_UNVERIFIED"),
       deviceEn + " (HWID_POLICY_UNVERIFIED)",
       "این اکانت محدودیت دستگاه دارد؛ اتصال از API ربات فعلاً برای آن آماده نیست. "
       "(HWID_POLICY_UNVERIFIED)"},
      {"not connectable", api(K::conflict, "ACCOUNT_NOT_CONNECTABLE"),
       "The provider has not authorized this account to connect. (ACCOUNT_NOT_CONNECTABLE)",
       "سرویس ارائهدهنده این اکانت را قابل اتصال اعلام نکرده است. (ACCOUNT_NOT_CONNECTABLE)"},
      {"unknown code has no suffix", api(K::network, "SOMETHING_ELSE"), loadEn, loadFa},
      {"network", api(K::network), loadEn, loadFa},
      {"tunnel unreachable", std::make_exception_ptr(StateError("TUNNEL_UNREACHABLE")), tunnelEn,
       tunnelFa},
      {"tunnel not ready", std::make_exception_ptr(StateError("TUNNEL_NOT_READY")), tunnelEn,
       tunnelFa},
      {"maintenance", std::make_exception_ptr(StateError("MAINTENANCE")),
       "Service settings could not authorize a connection. Refresh and try again.",
       "تنظیمات سرویس اجازهٔ اتصال را تأیید نکرد؛ تازهسازی و دوباره تلاش کنید."},
      {"other state error", std::make_exception_ptr(StateError("LAUNCH_FAILED")), genericEn,
       genericFa},
      {"engine code", std::make_exception_ptr(EngineError("TUN_ROUTE_FAILED")),
       "The VPN network routes could not be configured. (TUN_ROUTE_FAILED)",
       "تنظیم مسیرهای شبکهٔ VPN انجام نشد. (TUN_ROUTE_FAILED)"},
      {"engine helper stopped", std::make_exception_ptr(EngineError("DESKTOP_HELPER_STOPPED")),
       "The connection engine stopped. Connect again.", "موتور اتصال متوقف شد؛ دوباره متصل شوید."},
      {"other engine code", std::make_exception_ptr(EngineError("WINTUN_MISSING")),
       "Connection failed. Please retry.", "اتصال برقرار نشد؛ دوباره تلاش کنید."},
      {"format error", std::make_exception_ptr(FormatError("Invalid response")), genericEn,
       genericFa},
      {"raw exception text never shown", std::make_exception_ptr(std::runtime_error("secret")),
       genericEn, genericFa},
      {"no error", nullptr, genericEn, genericFa},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureMessage(c.error, true), c.english);
    // The call without a language flag must give the default-language text.
    EXPECT_EQ(failureMessage(c.error), c.persian);
  }
  // what() gives only the kind name and leaves out the RATE_LIMITED code.
  EXPECT_EQ(QString::fromUtf8(ApiFailure(K::throttled, "RATE_LIMITED").what()),
            QStringLiteral("ApiFailure(throttled)"));
}

}  // namespace
}  // namespace zelmor
