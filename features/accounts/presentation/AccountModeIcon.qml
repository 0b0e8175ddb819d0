import QtQuick
import Zelmor.Core

// The billing mode's icon in a rounded square with a faint primary gradient and border.
Rectangle {
    id: box

    // "unlimited", "live", "quota" or anything else.
    property string mode
    property real size: 48

    width: size
    height: size
    radius: 16
    border.width: 1
    border.color: Qt.rgba(ZelmorTheme.primary.r, ZelmorTheme.primary.g, ZelmorTheme.primary.b, 0.65)
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.rgba(ZelmorTheme.primary.r, ZelmorTheme.primary.g, ZelmorTheme.primary.b, 0.18) }
        GradientStop { position: 1; color: "transparent" }
    }
    Accessible.ignored: true

    AppIcon {
        anchors.centerIn: parent
        size: box.size * 0.6
        color: ZelmorTheme.primary
        name: box.mode === "unlimited" ? "infinity"
            : box.mode === "live" ? "lightning"
            : box.mode === "quota" ? "bar_chart" : "server_rack"
    }
}
