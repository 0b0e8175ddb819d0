#pragma once

#include <QList>
#include <QString>

#include "core/frame/license_registry.hpp"

namespace zelmor {

// A licence the app ships: the package label and the licence file among the app's assets
// (":/zelmor/licenses/<file>").
struct BundledLicense {
  const char* package;
  const char* file;
};

// The components the app and its bridge ship, in the order the licence page lists them.
QList<BundledLicense> bundledLicenses();

// Registers the licences of the bundled components with `registry`: the proxy engine's
// libraries, Qt and the client's libraries, the tunnel driver, the interface font and the
// domestic routing data. A second call on the same registry does nothing.
void registerBundledLicenses(LicenseRegistry& registry);

}  // namespace zelmor
