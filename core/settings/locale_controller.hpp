#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <memory>

#include "core/settings/app_preferences.hpp"

namespace zelmor {

// The interface language: "fa" (the start value) or "en".
class LocaleController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the app graph")
  Q_PROPERTY(QString language READ language NOTIFY languageChanged)
  Q_PROPERTY(bool persian READ persian NOTIFY languageChanged)
  Q_PROPERTY(bool rightToLeft READ persian NOTIFY languageChanged)

 public:
  explicit LocaleController(std::shared_ptr<AppPreferences> preferences, QObject* parent = nullptr);

  const QString& language() const { return language_; }
  bool persian() const { return language_ == QLatin1String("fa"); }

  // Accepts a locale name ("fa", "en_US", ...). Only Persian and English are taken: the state is
  // set and the canonical code saved under "zelmor.locale"; any other language changes nothing.
  // A failed save is ignored. Returns whether the language was accepted.
  Q_INVOKABLE bool select(const QString& locale);

 signals:
  void languageChanged();

 private:
  std::shared_ptr<AppPreferences> preferences_;
  QString language_ = QStringLiteral("fa");
};

}  // namespace zelmor
