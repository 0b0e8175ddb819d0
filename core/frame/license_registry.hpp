#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>
#include <vector>

namespace zelmor {

// One licence on the licence page: the package it covers and the licence's text.
struct LicenseEntry {
  QString package;
  QString text;
  bool operator==(const LicenseEntry&) const = default;
};

// The licences the licence page lists. Parts of the app add sources; the page asks for the
// entries each time it opens, and each source hands over its entries at that moment (so the
// texts stay out of memory until then).
class LicenseRegistry : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")

 public:
  using Source = std::function<QList<LicenseEntry>()>;

  using QObject::QObject;

  // Adds `source` under `name` unless a source of that name was added before; true when added.
  bool addSource(const QString& name, Source source);

  // Every source's entries, in the order the sources were added.
  QList<LicenseEntry> entries() const;
  // The same for the licence page: a list of {package, text} objects.
  Q_INVOKABLE QVariantList pageEntries() const;

 private:
  QSet<QString> names_;
  std::vector<Source> sources_;
};

}  // namespace zelmor
