import QtQuick
import QtQuick.Layouts
import Zelmor.Core

// How far a latency measurement has come: "measured of total servers" with a bar, or the
// recheck line during the confirmation pass. Shows nothing when there is nothing to measure or
// every server has answered.
ColumnLayout {
    id: progress

    property int measured: 0
    property int total: 0
    property bool confirming: false

    readonly property real fraction: total > 0 ? Math.max(0, Math.min(1, measured / total)) : 0
    readonly property int percent: Math.floor(fraction * 100)
    readonly property bool shown: confirming || (total >= 1 && measured < total)
    readonly property string text: confirming
        ? Copy.tr("بررسی دوبارهٔ سرورهای بدون پاسخ…", "Rechecking servers that did not respond…")
        : Copy.tr("آزمون اتصال: " + measured + " از " + total + " سرور · " + percent + "٪",
                  "Connection test: " + measured + " / " + total + " servers · " + percent + "%")

    visible: shown
    spacing: 6

    Text {
        objectName: "probeProgressText"
        Layout.fillWidth: true
        text: progress.text
        color: ZelmorTheme.muted
        font.pixelSize: 12
        font.family: ZelmorTheme.fontFamily
        elide: Text.ElideRight
    }

    Rectangle {
        objectName: "probeProgressBar"
        Layout.fillWidth: true
        visible: !progress.confirming
        height: 2
        radius: 1
        color: Qt.rgba(0, 0xE4 / 255, 0xE0 / 255, 0.15)
        Accessible.role: Accessible.ProgressBar
        Accessible.name: Copy.tr("پیشرفت آزمون اتصال", "Connection test progress")
        Accessible.description: progress.percent + "%"

        Rectangle {
            width: parent.width * progress.fraction
            height: parent.height
            radius: 1
            color: ZelmorTheme.cyan
        }
    }
}
