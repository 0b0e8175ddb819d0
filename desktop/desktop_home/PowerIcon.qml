import QtQuick
import QtQuick.Shapes

// The power symbol: an open ring with a bar through its gap, in pale mint.
Shape {
    id: icon

    property real size: 62
    property color color: "#DFFFF2"

    width: size
    height: size
    layer.enabled: true
    layer.samples: 4
    Accessible.ignored: true

    ShapePath {
        strokeColor: icon.color
        strokeWidth: icon.size * 0.09
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        PathAngleArc {
            centerX: icon.size / 2; centerY: icon.size * 0.54
            radiusX: icon.size * 0.36; radiusY: icon.size * 0.36
            startAngle: -55; sweepAngle: 290
        }
    }
    ShapePath {
        strokeColor: icon.color
        strokeWidth: icon.size * 0.09
        capStyle: ShapePath.RoundCap
        startX: icon.size / 2; startY: icon.size * 0.1
        PathLine { x: icon.size / 2; y: icon.size * 0.5 }
    }
}
