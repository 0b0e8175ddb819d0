import QtQuick
import Zelmor

// Filled in by the screen's own work; until then the route shows its title.
TitlePage {
    title: Copy.tr("طرح‌ها", "Plans")
}
