import QtQuick
import Zelmor.Core

// Three bars, lit when the last measurement succeeded. There is no latency scale.
Item {
    id: bars

    property bool lit: false

    implicitWidth: 3 * (3 + 4)
    implicitHeight: 18
    // Direction-free artwork: not mirrored.
    LayoutMirroring.enabled: false

    Repeater {
        model: [8, 13, 18]
        delegate: Rectangle {
            required property int index
            required property int modelData
            x: 3 + index * 7
            y: bars.height - height
            width: 4
            height: modelData
            radius: 3
            color: bars.lit ? ZelmorTheme.signalLit
                            : ZelmorTheme.signalUnlit
        }
    }
}
