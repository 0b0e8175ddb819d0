import QtQuick
import Zelmor.Core

// A filter chip: a rounded label, filled in the accent tint when selected. A disabled chip is
// dimmed and ignores taps but still shows as selected.
Rectangle {
    id: chip

    property string label
    property bool selected: false
    signal activated()

    implicitWidth: text.implicitWidth + 32
    implicitHeight: 34
    radius: 17
    opacity: enabled ? 1 : 0.4
    color: selected ? Qt.rgba(0x18 / 255, 0xED / 255, 0xAC / 255, 0.16) : "transparent"
    border.width: 1
    border.color: selected ? ZelmorTheme.accent : ZelmorTheme.plainCardBorder
    Behavior on color { ColorAnimation { duration: 200 } }

    activeFocusOnTab: enabled
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: if (enabled) activated()
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()
    Keys.onSpacePressed: activated()

    Text {
        id: text
        anchors.centerIn: parent
        text: chip.label
        color: chip.selected ? ZelmorTheme.accent : ZelmorTheme.text
        font.pixelSize: 13
        font.family: ZelmorTheme.fontFamily
    }

    FocusRing { target: chip }

    MouseArea {
        anchors.fill: parent
        enabled: chip.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.activated()
    }
}
