import QtQuick
import Zelmor.Core

// The visible keyboard focus mark around `target`.
Rectangle {
    property Item target
    // Drawn in the target itself, so that it may be declared anywhere inside it.
    parent: target
    anchors.fill: parent
    anchors.margins: -3
    radius: target && target.radius !== undefined ? target.radius + 3 : 8
    color: "transparent"
    border.width: 2
    border.color: ZelmorTheme.lightAccent
    visible: target ? target.activeFocus : false
    Accessible.ignored: true
}
