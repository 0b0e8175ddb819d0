#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <optional>

namespace zelmor {

// pendingPairCodeProvider: a pairing code that arrived by link and waits for the bot screen to
// take it, or none. The link handler sets it; the bot screen takes it into its code field.
class PendingPairCode : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the app graph")

 public:
  using QObject::QObject;

  const std::optional<QString>& code() const { return code_; }
  void set(const QString& code);
  // Gives the waiting code and sets the state back to none.
  std::optional<QString> take();
  // Sets the state back to none only while it still holds `code`, so a newer code that arrived
  // meanwhile is not lost.
  void clearIf(const QString& code);

 signals:
  void changed();

 private:
  std::optional<QString> code_;
};

}  // namespace zelmor
