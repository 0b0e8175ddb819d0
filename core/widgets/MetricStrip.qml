import QtQuick
import Zelmor.Core
import QtQuick.Controls

// A strip of metric tiles ({ label, value }), in one row or one per row (see MetricStripLayout).
Item {
    id: strip

    property var tiles: []
    // The user's text scale; above 1.5 the tiles stack.
    property real textScale: 1.0

    readonly property int columns: MetricStripLayout.columns(width, tiles.length, textScale)
    readonly property real tileWidth: MetricStripLayout.tileWidth(width, columns)

    implicitHeight: grid.implicitHeight

    Grid {
        id: grid
        width: strip.width
        columns: strip.columns
        columnSpacing: 10
        rowSpacing: 16

        Repeater {
            model: strip.tiles
            delegate: ZelmorCard {
                required property var modelData
                width: strip.tileWidth
                padding: 14

                Column {
                    width: parent.width
                    spacing: 4
                    Label {
                        width: parent.width
                        text: modelData.label
                        color: ZelmorTheme.muted
                        elide: Text.ElideRight
                    }
                    Label {
                        width: parent.width
                        text: modelData.value
                        color: ZelmorTheme.text
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
