import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Zelmor
import Zelmor.Core

// The selected account's usage: a ring for metered accounts with a total, else the mode's icon;
// the amounts or the mode's name; the days left.
ZelmorCard {
    id: card

    // accountView's map; empty without an account.
    property var account: ({})
    readonly property bool hasAccount: account.id !== undefined
    readonly property string iconName: account.modeKey === "unlimited" ? "infinity"
        : account.modeKey === "live" ? "lightning"
        : account.modeKey === "quota" ? "bar_chart" : "server_rack"
    readonly property string firstLine: !hasAccount ? ""
        : account.ring ? account.usedText + " / " + account.totalText
        : Copy.tr(account.modeFa, account.modeEn)
    readonly property string secondLine: !hasAccount ? ""
        : account.remainingDays < 0 ? Copy.tr("بدون تاریخ پایان", "No expiry")
        : Copy.tr(account.remainingDays + " روز باقیمانده", account.remainingDays + " days left")

    padding: 16
    Accessible.name: title.text + (hasAccount ? ", " + firstLine + ", " + secondLine : "")

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        LayoutMirroring.enabled: App.locale.rightToLeft
        LayoutMirroring.childrenInherit: true

        Text {
            id: title
            text: Copy.tr("مصرف اینترنت", "Internet usage")
            color: ZelmorTheme.muted
            font.pixelSize: 13
            font.bold: true
        }

        Text {
            objectName: "usageEmpty"
            visible: !card.hasAccount
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: Copy.tr("ابتدا یک اکانت اضافه کنید", "Add an account to get started")
            color: ZelmorTheme.text
            font.pixelSize: 14
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignVCenter
        }

        RowLayout {
            visible: card.hasAccount
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 14

            Item {
                Layout.preferredWidth: 76
                Layout.preferredHeight: 76

                Shape {
                    objectName: "usageRing"
                    anchors.fill: parent
                    visible: !!card.account.ring
                    layer.enabled: true
                    layer.samples: 4
                    ShapePath {
                        strokeColor: "#164457"
                        strokeWidth: 8
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc { centerX: 38; centerY: 38; radiusX: 34; radiusY: 34; startAngle: 0; sweepAngle: 360 }
                    }
                    ShapePath {
                        strokeColor: ZelmorTheme.accent
                        strokeWidth: 8
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc {
                            centerX: 38; centerY: 38; radiusX: 34; radiusY: 34
                            startAngle: -90
                            sweepAngle: 360 * Math.max(0, Math.min(1, card.account.fraction || 0))
                        }
                    }
                }
                AppIcon {
                    objectName: "usageModeIcon"
                    anchors.centerIn: parent
                    visible: !card.account.ring
                    name: card.iconName
                    size: 56
                    color: ZelmorTheme.accent
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "usageFirstLine"
                    Layout.fillWidth: true
                    text: card.firstLine
                    color: ZelmorTheme.text
                    font.pixelSize: 17
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "usageSecondLine"
                    Layout.fillWidth: true
                    text: card.secondLine
                    color: ZelmorTheme.muted
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
        }
    }
    FocusRing { target: card; radius: 22 }
}
