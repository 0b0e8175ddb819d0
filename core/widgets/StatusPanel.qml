import QtQuick
import Zelmor.Core
import QtQuick.Controls

// An empty or failed state: icon, title and body centred in the space, and optionally one
// button. Scrolls when the space is short.
Flickable {
    id: panel

    property string title
    property string body
    property url icon: Qt.resolvedUrl("icons/info.svg")
    // Called by the button; without one there is no button.
    property var action: null
    property string actionLabel

    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 64)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        width: Math.min(panel.width - 64, 520)
        x: (panel.width - width) / 2
        y: Math.max(32, (panel.height - implicitHeight) / 2)
        spacing: 12

        // The kit's icons are drawn white; the theme's primary colour keeps the icon cyan on
        // the dark theme and dark teal on the light one, where cyan would barely show.
        AppIcon {
            objectName: "statusIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            source: panel.icon
            size: 48
            color: ZelmorTheme.primary
        }
        Label {
            objectName: "statusTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: panel.title
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: ZelmorTheme.text
        }
        Label {
            objectName: "statusBody"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: panel.body
            color: ZelmorTheme.muted
        }
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            active: typeof panel.action === "function"
            sourceComponent: ZelmorButton {
                objectName: "statusAction"
                text: panel.actionLabel.length > 0 ? panel.actionLabel
                                                   : Copy.tr("تلاش دوباره", "Try again")
                onClicked: panel.action()
            }
        }
    }
}
