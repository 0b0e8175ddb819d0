import QtQuick
import QtQuick.Shapes
import Zelmor
import Zelmor.Core

// The round connect control. It shows a VPN snapshot and a busy flag and runs `action` on every
// tap, whatever the state; what a tap means is the caller's decision.
Item {
    id: control

    // The latest snapshot: its phase ("disconnected", "preparing", "connecting", "connected",
    // "reconnecting", "disconnecting", "error") and the time connected so far.
    property string phase: "disconnected"
    property real elapsedMs: 0
    // Set while the connection controller runs a connect or a disconnect.
    property bool busyFlag: false
    // The round desktop look; the only look this app draws.
    property bool desktopLook: true
    property var action: null

    readonly property bool busy: busyFlag || phase === "preparing" || phase === "connecting"
                                 || phase === "reconnecting" || phase === "disconnecting"
    readonly property bool connected: phase === "connected"
    readonly property bool verified: connected && !busyFlag
    // Set for two seconds after the tunnel has been verified.
    property bool confirming: false
    property real pulse: 0

    readonly property string label: busyFlag && connected ? Copy.tr("بررسی اتصال", "Verifying")
        : connected && confirming ? Copy.tr("متصل شد", "Connected")
        : connected ? Copy.tr("قطع اتصال", "Disconnect")
        : busy ? Copy.tr("در حال اتصال", "Connecting")
        : Copy.tr("اتصال", "Connect")
    readonly property real glowOpacity: busy ? 0.15 + 0.1 * pulse : 0.18

    implicitWidth: 280
    implicitHeight: 280

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: press()
    Keys.onReturnPressed: press()
    Keys.onEnterPressed: press()
    Keys.onSpacePressed: press()

    function press() {
        if (typeof action === "function") action()
    }

    // Compared with the previous inputs: a fresh verification starts the flash, losing it ends
    // the flash, staying verified leaves flag and timer alone.
    // The inputs the control is created with are its first, not a change: a home built while
    // already connected shows "Disconnect" straight away.
    property bool started: false
    Component.onCompleted: started = true
    onVerifiedChanged: {
        if (!started) return
        flash.stop()
        confirming = verified
        if (verified) flash.start()
    }

    Timer {
        id: flash
        objectName: "confirmationTimer"
        interval: 2000
        onTriggered: control.confirming = false
    }

    SequentialAnimation {
        id: pulseAnimation
        running: control.busy
        loops: Animation.Infinite
        NumberAnimation { target: control; property: "pulse"; from: 0; to: 1; duration: 1600; easing.type: Easing.InOutSine }
        NumberAnimation { target: control; property: "pulse"; from: 1; to: 0; duration: 1600; easing.type: Easing.InOutSine }
        onRunningChanged: if (!running) control.pulse = 0
    }

    // Soft accent glow around the circle.
    Shape {
        id: glow
        objectName: "connectGlow"
        anchors.centerIn: parent
        width: control.width * 1.3
        height: width
        opacity: control.glowOpacity
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: glow.width / 2; centerY: glow.height / 2
                focalX: centerX; focalY: centerY
                centerRadius: glow.width / 2; focalRadius: 0
                GradientStop { position: 0.55; color: ZelmorTheme.accent }
                GradientStop { position: 1.0; color: "transparent" }
            }
            PathAngleArc {
                centerX: glow.width / 2; centerY: glow.height / 2
                radiusX: glow.width / 2; radiusY: glow.height / 2
                startAngle: 0; sweepAngle: 360
            }
        }
    }

    Shape {
        id: disc
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeWidth: 4
            strokeColor: ZelmorTheme.accent
            fillGradient: RadialGradient {
                centerX: disc.width * 0.3; centerY: disc.height * 0.28
                focalX: centerX; focalY: centerY
                centerRadius: disc.width * 0.85; focalRadius: 0
                GradientStop { position: 0; color: "#12483C" }
                GradientStop { position: 1; color: "#021A19" }
            }
            PathAngleArc {
                centerX: disc.width / 2; centerY: disc.height / 2
                radiusX: disc.width / 2 - 2; radiusY: disc.height / 2 - 2
                startAngle: 0; sweepAngle: 360
            }
        }
    }

    // Focus ring for keyboard users.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -6
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: ZelmorTheme.lightAccent
        visible: control.activeFocus
    }

    Column {
        anchors.centerIn: parent
        spacing: 6

        PowerIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: control.width < 260 ? 52 : 62
        }

        Text {
            objectName: "connectLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: control.label
            color: "#DFFFF2"
            font.pixelSize: 23
            font.bold: true
            font.family: ZelmorTheme.fontFamily
        }

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(control.width * 0.7, detail.implicitWidth)
            height: 20

            Rectangle {
                objectName: "connectProgress"
                anchors.centerIn: parent
                visible: control.busy
                width: 60
                height: 2
                radius: 1
                color: Qt.rgba(0x18 / 255, 0xED / 255, 0xAC / 255, 0.25)
                Rectangle {
                    width: 18
                    height: 2
                    radius: 1
                    color: ZelmorTheme.accent
                    x: (parent.width - width) * control.pulse
                }
            }

            Text {
                id: detail
                objectName: "connectDetail"
                anchors.centerIn: parent
                visible: !control.busy
                text: control.connected ? Format.durationLabel(control.elapsedMs)
                    : Copy.tr("با یک کلیک، به دنیای بدون مرز", "A better internet, one click away")
                color: control.connected ? "#DFFFF2" : Qt.rgba(0xDF / 255, 1, 0xF2 / 255, 0.6)
                font.pixelSize: control.connected ? 15 : 12
                font.family: ZelmorTheme.fontFamily
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            control.forceActiveFocus(Qt.MouseFocusReason)
            control.press()
        }
    }
}
