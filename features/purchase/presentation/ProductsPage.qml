import QtQuick
import Zelmor.Core

// Filled in by the screen's own work; until then the route shows its title.
ZelmorPage {
    title: Copy.tr("طرح‌ها", "Plans")
}
