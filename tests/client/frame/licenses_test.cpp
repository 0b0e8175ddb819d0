#include "core/frame/bundled_licenses.hpp"

#include <QSet>

#include <gtest/gtest.h>

namespace zelmor {
namespace {

// Every bundled licence ships with the app's assets, and registering twice lists each once.
TEST(BundledLicenses, EachShippedLicenceIsListedOnceWithItsText) {
  LicenseRegistry registry;
  registerBundledLicenses(registry);
  registerBundledLicenses(registry);
  const QList<LicenseEntry> entries = registry.entries();
  const QList<BundledLicense> bundled = bundledLicenses();
  ASSERT_EQ(entries.size(), bundled.size());
  QSet<QString> packages;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(bundled[i].file);
    EXPECT_EQ(entries[i].package, QString::fromUtf8(bundled[i].package));
    packages.insert(entries[i].package);
    EXPECT_GT(entries[i].text.size(), 500);
  }
  EXPECT_EQ(packages.size(), entries.size());
  // Spot checks that each file is the licence it is listed as.
  const auto textOf = [&](const char* package) {
    for (const LicenseEntry& entry : entries) {
      if (entry.package == QLatin1String(package)) return entry.text;
    }
    return QString();
  };
  EXPECT_TRUE(textOf("Boost (Asio, Beast)").contains("Boost Software License - Version 1.0"));
  EXPECT_TRUE(textOf("OpenSSL").contains("Apache License"));
  EXPECT_TRUE(textOf("Wintun").startsWith("Prebuilt Binaries License"));
  EXPECT_TRUE(textOf("Qt").contains("GNU LESSER GENERAL PUBLIC LICENSE"));
  EXPECT_TRUE(textOf("Vazirmatn").contains("SIL OPEN FONT LICENSE"));
  EXPECT_TRUE(textOf("Domestic routing data: Iran-hosted domains").contains("MIT License"));
  EXPECT_TRUE(textOf("Domestic routing data: Iran IP blocks").contains("CC0 1.0 Universal"));

  // Another part's source adds to the list; a source of the same name does not.
  EXPECT_TRUE(registry.addSource("other", [] { return QList<LicenseEntry>{{"Other", "text"}}; }));
  EXPECT_FALSE(registry.addSource("other", [] { return QList<LicenseEntry>{{"Again", "text"}}; }));
  EXPECT_EQ(registry.entries().size(), bundled.size() + 1);
  EXPECT_EQ(registry.pageEntries().size(), bundled.size() + 1);
}

}  // namespace
}  // namespace zelmor
