import QtQuick
import Zelmor
import QtQuick.Controls

// Shown for a location that matches no route: an otherwise empty page with one way back.
Item {
    objectName: "routeErrorPage"

    Button {
        objectName: "backHomeButton"
        anchors.centerIn: parent
        flat: true
        text: Copy.tr("بازگشت به خانه", "Back to home")
        onClicked: App.router.go("/")
    }
}
