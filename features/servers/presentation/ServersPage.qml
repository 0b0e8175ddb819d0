import QtQuick
import Zelmor.Core

// Filled in by the screen's own work; until then the route shows its title.
ZelmorPage {
    // Full width, like every rail destination except settings.
    maxContentWidth: 0
    property string category: "all"

    title: Copy.tr("سرورها", "Servers")
}
