import QtQuick
import QtQuick.Controls
import Zelmor
import Zelmor.Core

// The desktop window frame around every page. A plain frame for now; the navigation rail
// highlights `path` once it is added. Until then the frame's top strip is the way to the bot
// screen, where a user signs in or pairs.
Item {
    id: frame

    // The current location's path.
    property string path: "/"
    default property alias content: pageArea.data

    Item {
        id: topStrip
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: signIn.visible ? signIn.implicitHeight + 16 : 0

        ZelmorButton {
            id: signIn
            objectName: "shellSignIn"
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            visible: App.apiConfigured && !App.auth.signedIn && frame.path !== "/bot"
                     && frame.path !== "/login"
            text: Copy.tr("ورود", "Sign in")
            onClicked: App.router.push("/bot")
        }
    }

    Item {
        id: pageArea
        anchors { top: topStrip.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
    }
}
