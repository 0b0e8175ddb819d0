#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <chrono>

namespace zelmor {

// "HH:MM:SS" with at least two digits each (hours grow to three digits from 100 hours on).
// Negative spans read as zero.
QString durationLabel(std::chrono::milliseconds span);

// Formatting helpers for QML (`Format.durationLabel(ms)`).
class Format : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE static QString durationLabel(double milliseconds);
};

}  // namespace zelmor
