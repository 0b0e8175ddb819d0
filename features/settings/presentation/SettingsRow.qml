import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core

// One line of a settings group: an icon, a title with an optional subtitle, and at the end
// either the control given as the row's child or, for a row that opens something, a chevron.
// With an action the whole row is one tap target.
Item {
    id: row

    property url icon
    property string title
    property string subtitle
    // Called on tap; without one the row is inert (its control takes the input).
    property var action: null
    property bool chevron: false
    default property alias trailing: trailingSlot.data

    readonly property bool tappable: typeof action === "function"

    implicitHeight: Math.max(56, line.implicitHeight + 20)
    Accessible.role: tappable ? Accessible.Button : Accessible.Pane
    Accessible.name: title
    activeFocusOnTab: tappable
    Keys.onReturnPressed: if (tappable) action()
    Keys.onSpacePressed: if (tappable) action()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: ZelmorTheme.pressTint
        opacity: tap.pressed ? 0.08 : (tap.containsMouse || row.activeFocus ? 0.04 : 0)
        visible: row.tappable
    }

    MouseArea {
        id: tap
        anchors.fill: parent
        enabled: row.tappable
        hoverEnabled: row.tappable
        cursorShape: row.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: row.action()
    }

    RowLayout {
        id: line
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 14

        AppIcon {
            source: row.icon
            size: 22
            color: ZelmorTheme.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "rowTitle"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: row.title
                color: ZelmorTheme.text
                font.pixelSize: 15
            }
            Label {
                Layout.fillWidth: true
                visible: row.subtitle !== ""
                wrapMode: Text.Wrap
                text: row.subtitle
                color: ZelmorTheme.muted
                font.pixelSize: 12
            }
        }
        Item {
            id: trailingSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
        AppIcon {
            visible: row.chevron
            name: "chevron"
            size: 18
            directional: true
            color: ZelmorTheme.muted
        }
    }
}
