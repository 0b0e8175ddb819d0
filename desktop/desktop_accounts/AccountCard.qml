import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor
import Zelmor.Core

// One account of the accounts screen, always left to right: mode icon, title and usage, its
// state, the days left, Manage and the selection radio.
ZelmorCard {
    id: card

    // A card of DesktopAccountsState.cards.
    property var account: ({})
    property bool selecting: false
    signal opened()
    signal selectRequested()

    readonly property string iconName: account.modeKey === "unlimited" ? "infinity"
        : account.modeKey === "live" ? "lightning"
        : account.modeKey === "quota" ? "bar_chart" : "server_rack"
    readonly property string pill: account.connected ? Copy.tr("متصل", "Connected")
        : account.selected ? Copy.tr("انتخابشده", "Selected")
        : Copy.tr(account.statusFa, account.statusEn)

    highlighted: !!account.selected
    implicitHeight: 86
    padding: 14
    action: function() { card.opened() }
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true
    Accessible.name: account.title + ", " + pill

    RowLayout {
        anchors.fill: parent
        spacing: 14

        Rectangle {
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            radius: 14
            color: Qt.rgba(0x18 / 255, 0xED / 255, 0xAC / 255, 0.12)
            AppIcon { anchors.centerIn: parent; name: card.iconName; size: 26; color: ZelmorTheme.accent }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 3
            spacing: 3
            Text {
                objectName: "accountCardTitle"
                Layout.fillWidth: true
                text: card.account.title || ""
                color: ZelmorTheme.text
                font.pixelSize: 14
                font.bold: true
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                text: card.account.username || Copy.tr(card.account.modeFa, card.account.modeEn)
                color: ZelmorTheme.muted
                font.pixelSize: 12
                elide: Text.ElideRight
            }
            Rectangle {
                objectName: "usageBar"
                visible: !!card.account.ring
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 3
                radius: 1.5
                color: "#164457"
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, card.account.fraction || 0))
                    height: 3
                    radius: 1.5
                    color: ZelmorTheme.accent
                }
            }
        }

        Rectangle {
            objectName: "accountPill"
            Layout.preferredHeight: 26
            Layout.preferredWidth: pillText.implicitWidth + 22
            radius: 13
            readonly property bool active: !!card.account.active
            color: active ? Qt.rgba(0x18 / 255, 0xED / 255, 0xAC / 255, 0.14) : Qt.rgba(0xAD / 255, 0xBF / 255, 0xCE / 255, 0.12)
            Text {
                id: pillText
                objectName: "accountPillText"
                anchors.centerIn: parent
                text: card.pill
                color: parent.active ? ZelmorTheme.accent : ZelmorTheme.muted
                font.pixelSize: 12
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 2
            spacing: 3
            Text {
                Layout.fillWidth: true
                text: card.account.remainingDays < 0 ? Copy.tr("بدون تاریخ پایان", "No expiry")
                    : Copy.tr(card.account.remainingDays + " روز باقیمانده", card.account.remainingDays + " days left")
                color: ZelmorTheme.text
                font.pixelSize: 13
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                text: card.account.date || "—"
                color: ZelmorTheme.muted
                font.pixelSize: 11
            }
        }

        ZelmorButton {
            objectName: "manageButton"
            filled: false
            text: Copy.tr("مدیریت", "Manage")
            Accessible.name: text
            onClicked: card.opened()
        }

        ToolButton {
            id: radio
            objectName: "selectRadio"
            enabled: !card.selecting && !!card.account.canConnect
            opacity: enabled ? 1 : 0.4
            Accessible.role: Accessible.RadioButton
            Accessible.name: Copy.tr("انتخاب و دیدن سرورها", "Select and view servers")
            Accessible.checked: !!card.account.selected
            FocusRing { target: radio; visible: radio.visualFocus }
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                AppIcon {
                    anchors.centerIn: parent
                    name: card.account.selected ? "radio_on" : "radio_off"
                    size: 22
                    color: card.account.selected ? ZelmorTheme.accent : ZelmorTheme.muted
                }
            }
            onClicked: card.selectRequested()
        }
    }
    FocusRing { target: card; radius: 22 }
}
