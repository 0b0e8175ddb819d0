import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor
import Zelmor.Core

// Up to two recommended servers; without one, a way to the servers screen to measure them.
ZelmorCard {
    id: card

    // id, name, country, latencyMs.
    property var servers: []
    signal openServers()
    signal picked(string serverId)

    padding: 14

    ColumnLayout {
        anchors.fill: parent
        spacing: 6
        LayoutMirroring.enabled: App.locale.rightToLeft
        LayoutMirroring.childrenInherit: true

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: Copy.tr("سرورهای پیشنهادی", "Recommended servers")
                color: ZelmorTheme.muted
                font.pixelSize: 13
                font.bold: true
            }
            ToolButton {
                id: more
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                Accessible.name: Copy.tr("سرورها", "Servers")
                contentItem: Item { AppIcon { anchors.centerIn: parent; name: "chevron"; directional: true; size: 16; color: ZelmorTheme.muted } }
                onClicked: card.openServers()
                FocusRing { target: more; visible: more.visualFocus }
            }
        }

        Repeater {
            model: card.servers
            delegate: ItemDelegate {
                id: row
                required property var modelData
                objectName: "recommendedRow:" + modelData.id
                Layout.fillWidth: true
                implicitHeight: 40
                padding: 4
                Accessible.name: modelData.name + " " + modelData.latencyMs + " ms"
                LayoutMirroring.enabled: false
                contentItem: RowLayout {
                    spacing: 10
                    CountryBadge { countryCode: row.modelData.country; round: true; size: 28 }
                    Text {
                        Layout.fillWidth: true
                        text: row.modelData.name
                        color: ZelmorTheme.text
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                    Text {
                        text: row.modelData.latencyMs + " ms"
                        color: ZelmorTheme.accent
                        font.pixelSize: 13
                        font.bold: true
                    }
                    SignalBars { lit: true }
                }
                onClicked: card.picked(modelData.id)
                FocusRing { target: row; visible: row.visualFocus }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: card.servers.length === 0
            ZelmorButton {
                id: testLatency
                objectName: "testLatencyButton"
                anchors.centerIn: parent
                filled: false
                text: Copy.tr("بررسی پینگ سرورها", "Test server latency")
                Accessible.name: text
                icon.source: "qrc:/qt/qml/Zelmor/Core/icons/gauge.svg"
                icon.color: ZelmorTheme.cyan
                onClicked: card.openServers()
            }
        }
        Item { Layout.fillHeight: true; visible: card.servers.length > 0 }
    }
}
