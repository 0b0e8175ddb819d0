/*
 * Keeps named licence sources in the order they were added and rejects a repeated name. It calls
 * every source afresh whenever entries are requested, then turns them into maps for the QML page.
 */
#include "core/frame/license_registry.hpp"

#include <QVariantMap>

namespace zelmor {

bool LicenseRegistry::addSource(const QString& name, Source source) {
  if (names_.contains(name)) return false;
  names_.insert(name);
  sources_.push_back(std::move(source));
  return true;
}

QList<LicenseEntry> LicenseRegistry::entries() const {
  QList<LicenseEntry> all;
  // Sources run on every call, so nothing is cached between openings of the page.
  for (const Source& source : sources_) all.append(source());
  return all;
}

QVariantList LicenseRegistry::pageEntries() const {
  QVariantList list;
  for (const LicenseEntry& entry : entries()) {
    list.append(QVariantMap{{QStringLiteral("package"), entry.package},
                            {QStringLiteral("text"), entry.text}});
  }
  return list;
}

}  // namespace zelmor
