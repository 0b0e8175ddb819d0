import QtQuick
import Zelmor.Core

// Filled in by the screen's own work; until then the route shows its title.
ZelmorPage {
    // "support" or "privacy"
    property string form: "support"

    title: form === "privacy" ? Copy.tr("حریم خصوصی", "Privacy") : Copy.tr("پشتیبانی", "Support")
}
