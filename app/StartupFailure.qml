import QtQuick
import QtQuick.Window

// Shown instead of the app when the build-time environment is invalid. Persian only.
Window {
    visible: true
    width: 640
    height: 240
    title: "Zelmor"

    Text {
        anchors.centerIn: parent
        text: "تنظیمات برنامه معتبر نیست."
        font.family: "Vazirmatn"
        font.pixelSize: 18
        horizontalAlignment: Text.AlignHCenter
        LayoutMirroring.enabled: true
    }
}
