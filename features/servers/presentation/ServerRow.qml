import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Zelmor.Core

// One server of the list, always left to right: flag, name and location, its state, the
// latency, signal bars and the favourite star.
Rectangle {
    id: row

    // A row of ServersState.rows.
    property var server: ({})
    signal picked()
    signal favoriteToggled()

    readonly property bool highlighted: !!server.selected || !!server.connected

    implicitHeight: 60
    radius: 14
    color: highlighted ? "#0A3538" : "#061A25"
    Behavior on color { ColorAnimation { duration: 200 } }
    border.width: 1
    border.color: Qt.rgba(0x16 / 255, 0x44 / 255, 0x57 / 255, 0.6)
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: server.name + (server.location ? ", " + server.location : "") + ", " + server.latencyText
    Accessible.onPressAction: picked()
    Keys.onReturnPressed: picked()
    Keys.onEnterPressed: picked()
    Keys.onSpacePressed: picked()

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.picked()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 8
        spacing: 12

        CountryBadge { countryCode: row.server.country || ""; round: true; size: 28 }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "serverRowName"
                Layout.fillWidth: true
                text: row.server.name || ""
                color: "white"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                objectName: "serverRowLocation"
                Layout.fillWidth: true
                visible: !!row.server.location
                text: row.server.location || ""
                color: ZelmorTheme.muted
                font.pixelSize: 11
                elide: Text.ElideRight
            }
        }

        Text {
            objectName: "serverRowState"
            visible: text.length > 0
            text: row.server.connected ? Copy.tr("متصل", "Connected")
                : row.server.selected ? Copy.tr("انتخابشده", "Selected") : ""
            color: row.server.connected ? ZelmorTheme.accent : ZelmorTheme.muted
            font.pixelSize: 12
        }
        Text {
            objectName: "serverRowRecommended"
            visible: !!row.server.recommended
            text: Copy.tr("پیشنهادی", "Recommended")
            color: ZelmorTheme.accent
            font.pixelSize: 12
        }
        Text {
            objectName: "serverRowLatency"
            Layout.preferredWidth: 85
            horizontalAlignment: Text.AlignRight
            text: row.server.latencyText || "—"
            color: "white"
            font.pixelSize: 13
        }
        SignalBars { lit: !!row.server.lit }
        ToolButton {
            id: star
            objectName: "favoriteButton"
            Accessible.name: Copy.tr("محبوب", "Favorite")
            Accessible.checkable: true
            Accessible.checked: !!row.server.favorite
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            contentItem: Item {
                implicitWidth: 22
                implicitHeight: 22
                AppIcon {
                    anchors.centerIn: parent
                    name: row.server.favorite ? "star" : "star_outline"
                    size: 20
                    color: row.server.favorite ? ZelmorTheme.favorite : ZelmorTheme.muted
                }
            }
            onClicked: row.favoriteToggled()
            FocusRing { target: star; visible: star.visualFocus }
        }
    }

    FocusRing { target: row }
}
