import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core

// An account's usage as a card: the ring with the percentage (or the mode's icon) and the
// figures, side by side when there is room, else the ring above.
ZelmorCard {
    id: panel

    // An account map of DetailsState (accountDetailView).
    property var account: ({})
    property real textScale: 1.0
    readonly property bool sideBySide: width >= 310 && textScale <= 1.4
    readonly property bool unmetered: account.modeKey === "unlimited" || account.modeKey === "live"

    implicitHeight: content.implicitHeight + 2 * padding

    ColumnLayout {
        id: content
        width: parent.width
        spacing: 12

        RowLayout {
            spacing: 8
            AppIcon { name: "bar_chart"; size: 20; color: ZelmorTheme.primary }
            Label {
                text: Copy.tr("مصرف اینترنت", "Internet usage")
                font.weight: Font.Bold
                color: ZelmorTheme.text
            }
        }

        GridLayout {
            Layout.fillWidth: true
            columns: panel.sideBySide ? 2 : 1
            columnSpacing: 20
            rowSpacing: 12

            Item {
                Layout.preferredWidth: 140
                Layout.preferredHeight: 140
                Layout.alignment: Qt.AlignHCenter
                UsageRing {
                    objectName: "usageRing"
                    anchors.fill: parent
                    fraction: panel.account.fraction === undefined ? -1 : panel.account.fraction
                    color: ZelmorTheme.primary
                }
                Column {
                    anchors.centerIn: parent
                    spacing: 2
                    AppIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: panel.unmetered
                        name: panel.account.modeKey === "unlimited" ? "infinity" : "lightning"
                        size: 44
                        color: ZelmorTheme.primary
                    }
                    Label {
                        objectName: "usagePercent"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: !panel.unmetered
                        text: panel.account.percent || "—"
                        font.pixelSize: 24
                        font.weight: Font.Bold
                        color: ZelmorTheme.text
                    }
                    Label {
                        objectName: "usageCaption"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: panel.account.modeKey === "unlimited" ? Copy.tr("نامحدود", "Unlimited")
                            : panel.account.modeKey === "live" ? Copy.tr("مصرف آزاد", "Pay as you go")
                            : Copy.tr("مصرفشده", "Used")
                        font.pixelSize: 12
                        color: ZelmorTheme.muted
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: {
                        const lines = [{ key: "used", fa: "مصرفشده", en: "Used", value: panel.account.usedText || "—" }]
                        if (panel.account.showTotals) {
                            lines.push({ key: "total", fa: "حجم کل", en: "Total", value: panel.account.totalText })
                            lines.push({ key: "remaining", fa: "باقیمانده", en: "Remaining", value: panel.account.remainingText })
                        }
                        return lines
                    }
                    delegate: RowLayout {
                        required property var modelData
                        objectName: "figure:" + modelData.key
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: Copy.tr(modelData.fa, modelData.en)
                            color: ZelmorTheme.muted
                        }
                        Label {
                            objectName: "figureValue"
                            // Figures read left to right in both languages.
                            textFormat: Text.PlainText
                            text: "\u2066" + modelData.value + "\u2069"
                            font.weight: Font.Bold
                            color: ZelmorTheme.text
                        }
                    }
                }
                Label {
                    objectName: "usageExplanation"
                    visible: !panel.account.showTotals
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Copy.tr(panel.account.explanationFa || "", panel.account.explanationEn || "")
                    color: ZelmorTheme.muted
                    font.pixelSize: 12
                }
            }
        }
    }
}
