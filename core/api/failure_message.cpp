/*
 * Turns a caught failure into user text by rethrowing it and matching its type: engine errors and
 * coded state errors look their code up in a table, API failures use their code first and their
 * kind second, and anything else falls back to one generic text. Each row carries the English and
 * Persian text side by side, and the english flag chooses between them.
 */
#include "core/api/failure_message.hpp"

#include <string_view>

#include "core/api/api_failure.hpp"
#include "core/api/engine_error.hpp"
#include "core/errors/state_error.hpp"

namespace zelmor {

namespace {

// Two translations of one message; pick selects one.
struct TextPair {
  std::u16string_view english;
  std::u16string_view persian;
};

// A table row: the code it matches exactly, then its two translations. Several codes may share the
// same texts.
struct CodedText {
  std::u16string_view code;
  std::u16string_view english;
  std::u16string_view persian;
};

// clang-format off
constexpr CodedText kApiCodeTexts[] = {
    {u"SUBSCRIPTION_IMPORT_DISABLED", u"Subscription import is not enabled on the service.", u"ورود اشتراک هنوز در سرویس فعال نیست."},
    {u"SUBSCRIPTION_URL_UNAVAILABLE", u"The subscription is currently unavailable.", u"اشتراک این اکانت فعلاً در دسترس نیست."},
    {u"PROFILE_REQUEST_TIMEOUT", u"The server list request timed out. Try again.", u"دریافت اطلاعات سرورها در مهلت مقرر انجام نشد؛ دوباره تلاش کنید."},
    {u"PROFILE_WINDOW_TOO_SHORT", u"The account/profile has insufficient remaining validity.", u"اعتبار باقیمانده اکانت یا پروفایل برای شروع اتصال کافی نیست."},
    {u"HWID_UNSUPPORTED", u"This account requires device validation that the Bot API cannot currently provide.", u"این اکانت محدودیت دستگاه دارد؛ اتصال از API ربات فعلاً برای آن آماده نیست."},
    {u"HWID_POLICY_UNVERIFIED", u"This account requires device validation that the Bot API cannot currently provide.", u"این اکانت محدودیت دستگاه دارد؛ اتصال از API ربات فعلاً برای آن آماده نیست."},
    {u"PROVIDER_MAPPING_UNAVAILABLE", u"The Bot profile service is not enabled.", u"سرویس دریافت کانفیگ ربات هنوز برای این درخواست آماده نیست."},
    {u"PROVIDER_RESPONSE_INVALID", u"The Bot server response is incompatible with the app.", u"پاسخ سرویس سرورهای ربات با قرارداد اپ سازگار نیست."},
    {u"PROFILE_UNSUPPORTED", u"No supported profile was returned for this account.", u"کانفیگ قابل پشتیبانی برای این اکانت برگردانده نشد."},
    {u"ACCOUNT_NOT_CONNECTABLE", u"The provider has not authorized this account to connect.", u"سرویس ارائهدهنده این اکانت را قابل اتصال اعلام نکرده است."},
};

// Used for an API failure whose code has no row, chosen by kind: unauthorized and throttled get
// their own text, every other kind gets kApiOtherText.
constexpr TextPair kUnauthorizedText = {u"Reconnect your Bot session.", u"نشست ربات معتبر نیست؛ دوباره به ربات متصل شوید."};
constexpr TextPair kThrottledText = {u"Too many requests. Wait and try again.", u"تعداد درخواستها زیاد است؛ کمی صبر کنید و دوباره تلاش کنید."};
constexpr TextPair kApiOtherText = {u"Could not load data. Check your network and retry.", u"دریافت اطلاعات انجام نشد؛ اینترنت را بررسی و دوباره تلاش کنید."};

// Keyed by the StateError's what() text, not by a separate code field.
constexpr CodedText kStateTexts[] = {
    {u"ACCOUNT_REQUIRED", u"Select an active account. Its connection permission could not be confirmed.", u"اکانت فعال انتخاب کنید؛ مجوز اتصال این اکانت تأیید نشد."},
    {u"FEATURE_UNAVAILABLE", u"Smart Connect is disabled in service settings. Select a server manually for now.", u"اتصال هوشمند در تنظیمات سرویس غیرفعال است؛ فعلاً از فهرست سرورها انتخاب کنید."},
    {u"SERVER_REQUIRED", u"No reachable server was found. Check the account server list and test again.", u"سرور قابل اتصالی پیدا نشد؛ فهرست سرورهای اکانت را بررسی و دوباره تست کنید."},
    {u"MAINTENANCE", u"Service settings could not authorize a connection. Refresh and try again.", u"تنظیمات سرویس اجازهٔ اتصال را تأیید نکرد؛ تازهسازی و دوباره تلاش کنید."},
    {u"TUNNEL_NOT_READY", u"Internet access through this server could not be verified. Try another server.", u"دسترسی اینترنت از این سرور تأیید نشد؛ سرور دیگری را امتحان کنید."},
    {u"TUNNEL_UNREACHABLE", u"Internet access through this server could not be verified. Try another server.", u"دسترسی اینترنت از این سرور تأیید نشد؛ سرور دیگری را امتحان کنید."},
};

// Matched against EngineError::code(); several rows already spell the code in their text, and
// unlike apiText no "(CODE)" suffix is appended here.
constexpr CodedText kEngineTexts[] = {
    {u"VPN_OPERATION_IN_PROGRESS", u"A VPN operation is already in progress.", u"عملیات اتصال دیگری در حال انجام است."},
    {u"START_CANCELLED", u"Connection cancelled.", u"اتصال لغو شد."},
    {u"OPEN_APP_TO_CONNECT", u"Open Zelmor and connect to refresh the selected profile.", u"برای دریافت پروفایل تازه، اتصال را از داخل Zelmor شروع کنید."},
    {u"VPN_CONFLICT", u"Another VPN is connected. Disconnect it, then connect Zelmor.", u"VPN دیگری متصل است؛ ابتدا آن را قطع کنید و سپس Zelmor را متصل کنید."},
    {u"TUN_ROUTE_CONFLICT", u"VPN routes conflict. Disconnect other VPNs and retry. (TUN_ROUTE_CONFLICT)", u"مسیرهای VPN تداخل دارند؛ VPNهای دیگر را قطع و دوباره امتحان کنید. (TUN_ROUTE_CONFLICT)"},
    {u"TUN_PERMISSION_DENIED", u"The system did not allow the tunnel to start. Authorize Zelmor in the system dialog. (TUN_PERMISSION_DENIED)", u"سیستم اجازهٔ ساخت تونل را نداد؛ مجوز Zelmor را در پنجرهٔ سیستم تأیید کنید. (TUN_PERMISSION_DENIED)"},
    {u"DNS_SETUP_FAILED", u"Secure DNS setup failed; connection stopped. (DNS_SETUP_FAILED)", u"تنظیم امن DNS انجام نشد؛ اتصال متوقف شد. (DNS_SETUP_FAILED)"},
    {u"TUN_ROUTE_FAILED", u"The VPN network routes could not be configured. (TUN_ROUTE_FAILED)", u"تنظیم مسیرهای شبکهٔ VPN انجام نشد. (TUN_ROUTE_FAILED)"},
    {u"TUN_START_FAILED", u"The VPN tunnel could not start. (TUN_START_FAILED)", u"تونل VPN راهاندازی نشد. (TUN_START_FAILED)"},
    {u"VPN_PERMISSION_DENIED", u"Allow the system VPN permission to connect.", u"برای اتصال، اجازهٔ سیستمی VPN را تأیید کنید."},
    {u"DESKTOP_HELPER_UNAVAILABLE", u"The desktop connection engine is missing. Reinstall the complete app bundle.", u"موتور اتصال دسکتاپ در دسترس نیست؛ بستهٔ کامل برنامه را نصب کنید."},
    {u"DESKTOP_HELPER_STOPPED", u"The connection engine stopped. Connect again.", u"موتور اتصال متوقف شد؛ دوباره متصل شوید."},
    {u"CORE_OPERATION_FAILED", u"The VPN could not start. Check system permission and the selected profile.", u"VPN راهاندازی نشد؛ اجازهٔ سیستم و پروفایل انتخابشده را بررسی کنید."},
};

// kEngineOtherText covers an engine code without a row; kGenericText covers a null pointer, an
// unmatched state error and every other exception type.
constexpr TextPair kEngineOtherText = {u"Connection failed. Please retry.", u"اتصال برقرار نشد؛ دوباره تلاش کنید."};
constexpr TextPair kGenericText = {u"Could not complete. Check your connection and try again.", u"انجام نشد. اتصال اینترنت را بررسی و دوباره تلاش کنید."};
// clang-format on

QString toQString(std::u16string_view text) {
  // Reinterprets the UTF-16 code units as QChar, which Qt stores as one 16-bit unit, and copies
  // them into the QString.
  return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

QString pick(const TextPair& pair, bool english) {
  return toQString(english ? pair.english : pair.persian);
}

// Linear search comparing whole codes, case-sensitive; returns the first matching row, or null
// when no row matches.
template <std::size_t N>
const CodedText* find(const CodedText (&table)[N], const QString& code) {
  for (const auto& row : table) {
    if (code == toQString(row.code)) return &row;
  }
  return nullptr;
}

// Example: ApiFailure(unavailable, "PROFILE_UNSUPPORTED") takes the table row and becomes its text
// plus " (PROFILE_UNSUPPORTED)"; ApiFailure(throttled, "RATE_LIMITED") has no row, so it gets the
// throttled text plus " (RATE_LIMITED)".
QString apiText(const ApiFailure& failure, bool english) {
  QString text;
  // Without a code the table is skipped and the kind alone decides.
  const CodedText* row = failure.code() ? find(kApiCodeTexts, *failure.code()) : nullptr;
  if (row) {
    text = toQString(english ? row->english : row->persian);
  } else if (failure.kind() == ApiFailureKind::unauthorized) {
    text = pick(kUnauthorizedText, english);
  } else if (failure.kind() == ApiFailureKind::throttled) {
    text = pick(kThrottledText, english);
  } else {
    text = pick(kApiOtherText, english);
  }
  // The code is shown only when isKnownErrorCode lists it, independently of whether a row matched;
  // a code without a row still appears after the kind-based text.
  if (failure.code() && isKnownErrorCode(*failure.code())) {
    text += QStringLiteral(" (%1)").arg(*failure.code());
  }
  return text;
}

}  // namespace

// Rethrowing is the only way to recover the type behind an exception_ptr; the first matching
// handler wins, so a type derived from one of these is handled by the first base listed.
QString failureMessage(const std::exception_ptr& error, bool english) {
  // A null pointer cannot be rethrown, so it gets the generic text directly.
  if (!error) return pick(kGenericText, english);
  try {
    std::rethrow_exception(error);
  } catch (const EngineError& engine) {
    if (const CodedText* row = find(kEngineTexts, engine.code())) {
      return toQString(english ? row->english : row->persian);
    }
    return pick(kEngineOtherText, english);
  } catch (const ApiFailure& failure) {
    return apiText(failure, english);
  } catch (const StateError& state) {
    // A state error whose message has no row leaves the try and falls through to the generic text
    // below.
    if (const CodedText* row = find(kStateTexts, QString::fromStdString(state.what()))) {
      return toQString(english ? row->english : row->persian);
    }
  } catch (...) {
  }
  // Reached for unmatched state errors and for any other exception; catch (...) swallows them, so
  // this function never propagates an exception.
  return pick(kGenericText, english);
}

}  // namespace zelmor
