import QtQuick
import Zelmor.Core
import QtQuick.Controls

// The transient message bar at the bottom of the window; shows each message of `feedback` for a
// few seconds.
Item {
    id: bar

    property Feedback feedback

    height: shown ? label.implicitHeight + 28 : 0
    clip: true
    property bool shown: false

    Behavior on height { NumberAnimation { duration: 150 } }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 8
        radius: 10
        color: bar.feedback && bar.feedback.success ? ZelmorTheme.successBar : ZelmorTheme.failureBar

        Label {
            id: label
            objectName: "messageText"
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 16
            wrapMode: Text.Wrap
            color: ZelmorTheme.textOnBar
            text: bar.feedback ? bar.feedback.message : ""
        }
    }

    Timer {
        id: hide
        interval: 4000
        onTriggered: bar.shown = false
    }

    Connections {
        target: bar.feedback
        function onShown() {
            bar.shown = true
            hide.restart()
        }
    }
}
