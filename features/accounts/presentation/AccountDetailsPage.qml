import QtQuick
import Zelmor

// Filled in by the screen's own work; until then the route shows its title.
TitlePage {
    property string accountId

    title: Copy.tr("جزئیات حساب", "Account details")
}
