import QtQuick
import Zelmor

// Filled in by the screen's own work; until then the route shows its title.
TitlePage {
    // "support" or "privacy"
    property string form: "support"

    title: form === "privacy" ? Copy.tr("حریم خصوصی", "Privacy") : Copy.tr("پشتیبانی", "Support")
}
