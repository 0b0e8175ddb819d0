import QtQuick

// A usage ring: the whole circle faint, then the used part from the top, clockwise. `fraction`
// below 0 draws only the track.
Canvas {
    id: ring

    property real fraction: -1
    property color color: "#00E4E0"

    implicitWidth: 140
    implicitHeight: 140
    antialiasing: true
    Accessible.ignored: true

    onFractionChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const side = Math.min(width, height)
        const radius = side / 2 - 7
        if (radius <= 0) return
        const cx = width / 2
        const cy = height / 2
        ctx.lineWidth = 9
        ctx.lineCap = "round"
        ctx.strokeStyle = Qt.rgba(color.r, color.g, color.b, 0.15)
        ctx.beginPath()
        ctx.arc(cx, cy, radius, 0, 2 * Math.PI)
        ctx.stroke()
        if (fraction > 0) {
            const start = -Math.PI / 2
            ctx.strokeStyle = color
            ctx.beginPath()
            ctx.arc(cx, cy, radius, start, start + Math.min(1, fraction) * 2 * Math.PI)
            ctx.stroke()
        }
    }
}
