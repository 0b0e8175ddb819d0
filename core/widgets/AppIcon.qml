import QtQuick
import Qt5Compat.GraphicalEffects

// One of the app's line icons (icons/<name>.svg, drawn white) in `color`.
Item {
    id: icon

    property string name
    // An icon of another module, instead of one of the core's by name.
    property url source
    property color color: "white"
    property real size: 24
    // Icons that point along the reading direction (back, chevrons) turn round for Persian.
    property bool directional: false

    width: size
    height: size
    Accessible.ignored: true

    Image {
        id: image
        anchors.fill: parent
        source: icon.source.toString() !== "" ? icon.source
              : icon.name ? "qrc:/qt/qml/Zelmor/Core/icons/" + icon.name + ".svg" : ""
        sourceSize: Qt.size(icon.size * 2, icon.size * 2)
        smooth: true
        visible: false
    }
    ColorOverlay {
        anchors.fill: parent
        source: image
        color: icon.color
        transform: Scale {
            origin.x: icon.width / 2
            xScale: icon.directional && icon.LayoutMirroring.enabled ? -1 : 1
        }
    }
}
