import QtQuick
import Zelmor

// Filled in by the screen's own work; until then the route shows its title.
TitlePage {
    property string category: "all"

    title: Copy.tr("سرورها", "Servers")
}
