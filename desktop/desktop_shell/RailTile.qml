import QtQuick
import Zelmor
import Zelmor.Core

// A destination of the navigation rail: icon and label, accent colours on a dark teal ground
// when selected.
Rectangle {
    id: tile

    property string iconName
    property string label
    property bool selected: false
    // A small dot after the label: something new there (unread notifications).
    property bool marked: false
    signal activated()

    implicitHeight: 46
    radius: 12
    color: selected ? "#092F34" : (hover.containsMouse ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
    Behavior on color { ColorAnimation { duration: 200 } }

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: marked ? label + ", " + Copy.tr("جدید", "new") : label
    Accessible.onPressAction: activated()
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()
    Keys.onSpacePressed: activated()

    property color foreground: selected ? ZelmorTheme.accent : ZelmorTheme.muted
    Behavior on foreground { ColorAnimation { duration: 200 } }

    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 14
        spacing: 12
        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: tile.iconName
            size: 20
            color: tile.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: tile.label
            color: tile.foreground
            font.pixelSize: 14
            font.weight: tile.selected ? Font.DemiBold : Font.Normal
            font.family: ZelmorTheme.fontFamily
        }
        Rectangle {
            objectName: "unreadMark"
            anchors.verticalCenter: parent.verticalCenter
            visible: tile.marked
            width: 7
            height: 7
            radius: 3.5
            color: ZelmorTheme.cyan
        }
    }

    FocusRing { target: tile }

    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.activated()
    }
}
