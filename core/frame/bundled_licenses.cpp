#include "core/frame/bundled_licenses.hpp"

#include <QFile>

#include "core/diagnostics/log.hpp"

namespace zelmor {
namespace {

constexpr const char* kSourceName = "bundled";

QString assetText(const char* file) {
  QFile asset(QStringLiteral(":/zelmor/licenses/") + QLatin1String(file));
  if (!asset.open(QIODevice::ReadOnly)) {
    // A missing asset is a packaging fault; the entry still names the package.
    qCWarning(logApp) << "Licence text missing from the app's assets:" << file;
    return {};
  }
  return QString::fromUtf8(asset.readAll());
}

}  // namespace

QList<BundledLicense> bundledLicenses() {
  return {
      // The proxy engine's libraries (the engine itself is this product's own code).
      {"Boost (Asio, Beast)", "Boost-LICENSE_1_0.txt"},
      {"OpenSSL", "OpenSSL-LICENSE.txt"},
      {"nghttp2", "nghttp2-COPYING.txt"},
      {"JSON for Modern C++ (nlohmann/json)", "nlohmann-json-LICENSE.txt"},
      // The Windows tunnel adapter driver that the bridge loads.
      {"Wintun", "Wintun-LICENSE.txt"},
      // The app's own libraries.
      {"Qt", "Qt-LICENSE.txt"},
      {"QCoro", "QCoro-LICENSE.txt"},
      {"QtKeychain", "QtKeychain-COPYING.txt"},
      {"ZXing-C++", "ZXing-cpp-LICENSE.txt"},
      {"Vazirmatn", "Vazirmatn-OFL.txt"},
      // The domestic routing data built into the bridge.
      {"Domestic routing data: Iran-hosted domains", "LICENSE-domains.txt"},
      {"Domestic routing data: Iran IP blocks", "LICENSE-cidr.txt"},
  };
}

void registerBundledLicenses(LicenseRegistry& registry) {
  registry.addSource(QString::fromLatin1(kSourceName), [] {
    QList<LicenseEntry> entries;
    for (const BundledLicense& license : bundledLicenses()) {
      entries.append({QString::fromUtf8(license.package), assetText(license.file)});
    }
    return entries;
  });
}

}  // namespace zelmor
