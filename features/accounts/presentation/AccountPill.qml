import QtQuick
import QtQuick.Controls
import Zelmor.Core

// A rounded state label: green when active, else the primary colour.
Rectangle {
    id: pill

    property string text
    property bool active: false
    readonly property color tone: active ? "#19E6A0" : ZelmorTheme.primary

    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 10
    radius: 30
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.12)
    border.width: 1
    border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.35)
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Label {
        id: label
        objectName: "pillText"
        anchors.centerIn: parent
        text: pill.text
        color: ZelmorTheme.isDark ? pill.tone : ZelmorTheme.primary
        font.pixelSize: 11
        font.weight: Font.DemiBold
    }
}
