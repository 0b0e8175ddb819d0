import QtQuick
import Zelmor
import QtQuick.Controls

// A page that shows only its title (and a way back when it is stacked on another page).
Item {
    id: page

    property string title

    ToolButton {
        id: back
        objectName: "backButton"
        visible: page.StackView.index > 0
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 16
        text: LayoutMirroring.enabled ? "→" : "←"
        Accessible.name: Copy.tr("بازگشت", "Back")
        onClicked: App.router.pop()
    }

    Label {
        objectName: "pageTitle"
        anchors.top: parent.top
        anchors.left: back.visible ? back.right : parent.left
        anchors.leftMargin: 24
        anchors.topMargin: 24
        text: page.title
        font.pixelSize: 26
        font.weight: Font.Bold
        color: ZelmorTheme.text
    }
}
