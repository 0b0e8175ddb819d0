import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core

// One figure: an icon, the value and its label, centred.
ColumnLayout {
    id: metric

    property string label
    property string value
    property string icon

    spacing: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value

    AppIcon {
        Layout.alignment: Qt.AlignHCenter
        name: metric.icon
        size: 25
        color: ZelmorTheme.primary
    }
    Label {
        objectName: "metricValue"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: metric.value
        font.pixelSize: 13
        font.weight: Font.Bold
        color: ZelmorTheme.text
    }
    Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: metric.label
        font.pixelSize: 11
        color: ZelmorTheme.muted
    }
}
