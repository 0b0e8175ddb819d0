import QtQuick
import QtQuick.Layouts
import Zelmor.Core

// Shown for a location that matches no route: an otherwise empty page with one way back.
ZelmorPage {
    objectName: "routeErrorPage"
    centerContent: true

    ZelmorButton {
        objectName: "backHomeButton"
        Layout.alignment: Qt.AlignHCenter
        text: Copy.tr("بازگشت به خانه", "Back to home")
        onClicked: App.router.go("/")
    }
}
