/*
 * Backs the subscriptions screen: QML writes the link and name fields and calls the invokables,
 * which start coroutines that set busy, clear the error, call the subscriptions controller and, on
 * failure, turn the exception into a Persian and English pair through subscriptionFailureText.
 * Setting any input holder rewires the listener on the controller's state, and each state change
 * rebuilds the card maps. Each run coroutine holds a QPointer to this object and leaves the
 * screen's state alone once the page is gone.
 */
#include "features/subscriptions/presentation/subscriptions_state.hpp"

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include "core/diagnostics/log.hpp"
#include "core/qr/desktop_qr.hpp"
#include "core/subscriptions/subscription_failure.hpp"

namespace zelmor {

// Rethrows the stored exception to read its code; an empty pointer or a failure of another type
// leaves the code empty, which falls through to the generic download text at the end.
TextPair subscriptionFailureText(const std::exception_ptr& error) {
  QString code;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const SubscriptionFailure& failure) {
    code = failure.code();
  } catch (...) {
  }
  if (code == u"invalid_url") {
    return {QStringLiteral("لینک اشتراک باید با https:// شروع شود."),
            QStringLiteral("Use an HTTPS subscription link.")};
  }
  if (code == u"invalid_content" || code == u"no_supported_nodes") {
    return {
        QStringLiteral("اشتراک قابل استفاده پیدا نشد. لینک اشتراک یا کانفیگ VLESS را وارد کنید."),
        QStringLiteral("No supported profiles found. Enter a subscription link or VLESS profile.")};
  }
  if (code == u"redirect") {
    return {
        QStringLiteral("لینک به آدرس دیگری منتقل شد. لینک نهایی را از ارائهدهنده بگیرید."),
        QStringLiteral("This link redirects elsewhere. Obtain the final URL from your provider.")};
  }
  if (code == u"unauthorized") {
    return {QStringLiteral("لینک منقضی یا غیرفعال است."),
            QStringLiteral("The subscription link is expired or disabled.")};
  }
  if (code == u"too_large" || code == u"too_many_nodes") {
    return {QStringLiteral("این اشتراک از اندازهٔ مجاز بزرگتر است."),
            QStringLiteral("This subscription exceeds the supported size.")};
  }
  if (code == u"busy") {
    return {QStringLiteral("عملیات قبلی هنوز در حال انجام است."),
            QStringLiteral("Another operation is still running.")};
  }
  return {QStringLiteral("دریافت انجام نشد. اینترنت و لینک را بررسی و دوباره تلاش کنید."),
          QStringLiteral(
              "Could not load the subscription. Check the connection and link, then retry.")};
}

TextPair qrImageFailureText() {
  return {QStringLiteral("خواندن QR از تصویر انجام نشد."),
          QStringLiteral("Could not read the QR image.")};
}

SubscriptionsState::SubscriptionsState(QObject* parent) : QObject(parent) {
  // Every input change runs rewire, so a holder that QML sets late still gets listened to.
  connect(this, &SubscriptionsState::inputsChanged, this, &SubscriptionsState::rewire);
}

void SubscriptionsState::setLinkShown(bool shown) {
  if (linkShown_ == shown) return;
  linkShown_ = shown;
  emit changed();
}

void SubscriptionsState::setLink(const QString& link) {
  if (link_ == link) return;
  link_ = link;
  emit changed();
}

void SubscriptionsState::setName(const QString& name) {
  if (name_ == name) return;
  name_ = name;
  emit changed();
}

void SubscriptionsState::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit changed();
}

void SubscriptionsState::setError(TextPair error) {
  // Both languages are compared, so clearing an error that is already empty emits nothing.
  if (error_.persian == error.persian && error_.english == error.english) return;
  error_ = std::move(error);
  emit changed();
}

void SubscriptionsState::rewire() {
  // The old link is dropped first so a replaced controller no longer triggers recompute; the cards
  // are then rebuilt at once for the new holder.
  QObject::disconnect(listWire_);
  if (subscriptions_) {
    listWire_ = connect(subscriptions_, &AsyncStateHolder::stateChanged, this,
                        &SubscriptionsState::recompute);
  }
  recompute();
}

void SubscriptionsState::recompute() {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  cards_.clear();
  // Without a controller or a loaded value the cards end up empty, so a failed load shows no
  // cards.
  if (subscriptions_ && subscriptions_->state().value) {
    for (const LocalSubscription& subscription : *subscriptions_->state().value) {
      int connectable = 0;
      for (const SubscriptionNode& node : subscription.nodes) {
        // A node is connectable when it has no disabled reason. Example: 5 nodes with 1 disabled
        // and no unsupported ones give connectable 4, total 5 and someDisabled true.
        if (!node.disabledReason) ++connectable;
      }
      const bool someDisabled =
          connectable < subscription.nodes.size() || subscription.unsupportedCount > 0;
      cards_.append(QVariantMap{
          {"id", subscription.id},
          {"name", subscription.name},
          {"connectable", connectable},
          {"total", int(subscription.nodes.size())},
          {"someDisabled", someDisabled},
          {"ended", subscription.expired(now) || subscription.quotaUsedUp()},
          {"refreshable", subscription.url.has_value()},
      });
    }
  }
  emit cardsChanged();
}

void SubscriptionsState::add() {
  if (busy_ || !subscriptions_) return;
  // A name of only white space counts as no name.
  const QString name = name_.trimmed();
  runAdd(link_, name.isEmpty() ? std::nullopt : std::optional<QString>(name));
}

void SubscriptionsState::pasteAndAdd() {
  if (busy_) return;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return;
  setLink(data->text());
  add();
}

void SubscriptionsState::importQrFile(const QUrl& file) {
  // qrReading_ refuses a second pick while the decoder runs; it is separate from busy, which
  // covers only the add that follows.
  if (busy_ || qrReading_ || file.isEmpty()) return;
  runQr(file);
}

QCoro::Task<> SubscriptionsState::disconnectFirst() {
  if (!connection_) co_return;
  QPointer<ConnectionController> connection = connection_;
  co_await connection->disconnect();
  // The connection controller keeps a disconnect failure to itself; it is rethrown here so the
  // caller stops before selecting.
  if (connection && connection->failed()) std::rethrow_exception(connection->error());
}

QCoro::Task<> SubscriptionsState::runAdd(QString link, std::optional<QString> name) {
  QPointer<SubscriptionsState> self(this);
  QPointer<SubscriptionsController> subscriptions = subscriptions_;
  setBusy(true);
  setError({});
  try {
    const LocalSubscription added = co_await subscriptions->add(link, name);
    // Selecting and leaving belong to the screen that asked; a closed screen does neither.
    if (self) {
      // The new subscription is about to become the account in use, so the current connection is
      // ended first; a failed disconnect lands in the catch, shows through subscriptionFailureText
      // and leaves the fields filled.
      co_await disconnectFirst();
      if (self) {
        if (selection_) selection_->select(added.id);
        setLink({});
        setName({});
        emit showAccounts();
      }
    }
  } catch (...) {
    qCWarning(logApp).noquote() << "Adding a subscription failed:"
                                << failureForLog(std::current_exception());
    if (self) setError(subscriptionFailureText(std::current_exception()));
  }
  if (self) setBusy(false);
}

QCoro::Task<> SubscriptionsState::runQr(QUrl file) {
  QPointer<SubscriptionsState> self(this);
  // Set without a notify, because only importQrFile reads it.
  qrReading_ = true;
  std::optional<QString> text;
  try {
    QFile image(file.isLocalFile() ? file.toLocalFile() : file.toString());
    // The size is checked before anything is read, so a huge file never reaches memory.
    if (image.size() > kMaxQrImageBytes) throw SubscriptionFailure(QStringLiteral("too_large"));
    // Each failure in this block is only logged; the screen shows the single QR failure text
    // whatever the reason.
    if (!image.open(QIODevice::ReadOnly)) throw SubscriptionFailure(QStringLiteral("network"));
    // Reads one byte past the limit, so a file that grew after the size check is still caught by
    // the next line.
    QByteArray bytes = image.read(kMaxQrImageBytes + 1);
    if (bytes.size() > kMaxQrImageBytes) throw SubscriptionFailure(QStringLiteral("too_large"));
    text = co_await decodeDesktopQrInBackground(std::move(bytes));
  } catch (...) {
    qCWarning(logApp).noquote() << "Reading a QR image failed:"
                                << failureForLog(std::current_exception());
  }
  // If the page closed during decoding, nothing is added.
  if (!self) co_return;
  qrReading_ = false;
  if (!text) {
    setError(qrImageFailureText());
    co_return;
  }
  setLink(*text);
  // The decoded text takes the same path as a typed link, including its busy check.
  add();
}

void SubscriptionsState::openServers(const QString& id) {
  if (busy_) return;
  runServers(id);
}

QCoro::Task<> SubscriptionsState::runServers(QString id) {
  QPointer<SubscriptionsState> self(this);
  try {
    co_await disconnectFirst();
    if (!self) co_return;
    // Unlike add, a disconnect failure here goes out through `failed` instead of the screen's
    // error line.
    if (selection_) selection_->select(id);
    emit showAccounts();
  } catch (...) {
    if (self) emit failed(QVariant::fromValue(std::current_exception()));
  }
}

void SubscriptionsState::refresh(const QString& id) {
  if (busy_ || !subscriptions_) return;
  runUpdate(id, false);
}

void SubscriptionsState::remove(const QString& id) {
  if (busy_ || !subscriptions_) return;
  runUpdate(id, true);
}

QCoro::Task<> SubscriptionsState::runUpdate(QString id, bool removal) {
  QPointer<SubscriptionsState> self(this);
  QPointer<SubscriptionsController> subscriptions = subscriptions_;
  setBusy(true);
  setError({});
  try {
    if (removal) {
      // The subscription in use is disconnected before its profiles disappear.
      if (selectedAccount_ && selectedAccount_->accountId() == id) co_await disconnectFirst();
      // The controller may have been destroyed during the disconnect; that case is reported as
      // busy.
      if (!subscriptions) throw SubscriptionFailure(QStringLiteral("busy"));
      co_await subscriptions->remove(id);
    } else {
      co_await subscriptions->refresh(id);
    }
  } catch (...) {
    qCWarning(logApp).noquote() << "Updating a subscription failed:"
                                << failureForLog(std::current_exception());
    if (self) setError(subscriptionFailureText(std::current_exception()));
  }
  // Runs after both the success and the failure path, unless the page is gone.
  if (self) setBusy(false);
}

}  // namespace zelmor
