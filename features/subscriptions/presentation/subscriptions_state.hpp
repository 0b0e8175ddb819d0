#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <exception>

#include <qcoro/qcorotask.h>

#include "core/accounts/account_list.hpp"
#include "core/connection/connection_controller.hpp"
#include "core/localization/copy.hpp"
#include "features/subscriptions/domain/subscriptions_controller.hpp"

namespace zelmor {

// The text the subscriptions screen shows for a failed add, refresh or remove: chosen by the
// subscription failure's code; any other failure reads as the generic download failure.
TextPair subscriptionFailureText(const std::exception_ptr& error);
// The text of a QR image that could not be read, whatever the reason.
TextPair qrImageFailureText();

// The subscriptions screen's state: the two fields, busy, the error under the buttons and the
// cards of the stored subscriptions. The page creates it and hands it the app's holders; it lives
// as long as the page, so a result that arrives after the page closed changes nothing on screen.
class SubscriptionsState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      zelmor::SubscriptionsController* subscriptions MEMBER subscriptions_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ConnectionController* connection MEMBER connection_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::SelectionController* selection MEMBER selection_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::SelectedAccount* selectedAccount MEMBER selectedAccount_ NOTIFY inputsChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool linkShown READ linkShown WRITE setLinkShown NOTIFY changed)
  Q_PROPERTY(QString link READ link WRITE setLink NOTIFY changed)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  // The error under the buttons in both languages; both empty when there is none.
  Q_PROPERTY(QString errorFa READ errorFa NOTIFY changed)
  Q_PROPERTY(QString errorEn READ errorEn NOTIFY changed)
  // One map per stored subscription, in stored order: id, name, connectable, total,
  // someDisabled, ended, refreshable.
  Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)

 public:
  // A QR image file larger than this is refused before it is read.
  static constexpr qint64 kMaxQrImageBytes = 20 * 1024 * 1024;

  explicit SubscriptionsState(QObject* parent = nullptr);

  bool busy() const { return busy_; }
  bool linkShown() const { return linkShown_; }
  void setLinkShown(bool shown);
  const QString& link() const { return link_; }
  void setLink(const QString& link);
  const QString& name() const { return name_; }
  void setName(const QString& name);
  const QString& errorFa() const { return error_.persian; }
  const QString& errorEn() const { return error_.english; }
  const QVariantList& cards() const { return cards_; }

  // Imports the link field (with the name field as the name); does nothing while busy.
  Q_INVOKABLE void add();
  // Puts the clipboard's text into the link field and adds it; nothing when it holds no text.
  Q_INVOKABLE void pasteAndAdd();
  // Reads the QR code of the picked image file on a worker, then adds its text.
  Q_INVOKABLE void importQrFile(const QUrl& file);
  // Disconnects, then makes the subscription the account in use (`showServers` follows).
  Q_INVOKABLE void openServers(const QString& id);
  // Downloads the subscription again, or removes it from this device (after the user agreed).
  Q_INVOKABLE void refresh(const QString& id);
  Q_INVOKABLE void remove(const QString& id);

 signals:
  void inputsChanged();
  void changed();
  void cardsChanged();
  // A subscription was added or opened and is now the account in use: show the accounts.
  void showAccounts();
  // Something outside the screen's own error line went wrong (a failed disconnect).
  void failed(const QVariant& error);

 private:
  void rewire();
  void recompute();
  void setBusy(bool busy);
  void setError(TextPair error);
  QCoro::Task<> runAdd(QString link, std::optional<QString> name);
  QCoro::Task<> runQr(QUrl file);
  QCoro::Task<> runServers(QString id);
  QCoro::Task<> runUpdate(QString id, bool removal);
  QCoro::Task<> disconnectFirst();

  QPointer<SubscriptionsController> subscriptions_;
  QPointer<ConnectionController> connection_;
  QPointer<SelectionController> selection_;
  QPointer<SelectedAccount> selectedAccount_;
  QMetaObject::Connection listWire_;

  bool busy_ = false;
  bool linkShown_ = false;
  bool qrReading_ = false;
  QString link_;
  QString name_;
  TextPair error_;
  QVariantList cards_;
};

}  // namespace zelmor
