#pragma once

namespace zelmor {

// Registers the client's static QML modules (the core and every feature) with Qt, so that a QML
// engine finds them; the call only has to be linked in. Defined in a file that CMake generates
// from the list of modules.
void importQmlModules();

}  // namespace zelmor
