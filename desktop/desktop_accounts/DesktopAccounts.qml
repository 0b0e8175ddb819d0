import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor
import Zelmor.Core

// The accounts usable on this device: the ways to add one, filters by billing mode, one card
// per account and the choice of the account in use.
ZelmorPage {
    id: page

    // Full width; the heading sits in its own row beside Buy, so the kit's title label stays
    // empty and the name reaches screen readers here.
    maxContentWidth: 0
    Accessible.name: Copy.tr("اکانتهای من", "My accounts")

    property var router: App.router
    property var feedback: App.feedback
    property var accountsHolder: App.accounts
    property alias accountsState: screenState

    DesktopAccountsState {
        id: screenState
        accounts: App.accounts
        selectedAccount: App.selectedAccount
        selection: App.accountSelection
        vpnStatus: App.vpnStatus
        connection: App.connection
        onSelected: page.router.go("/servers")
        onFailed: (error) => page.feedback.showSafeError(error)
    }

    // The screen's own layout: a fixed-height area (the list scrolls inside it), not the kit's
    // scrolling column.
    ColumnLayout {
        objectName: "accountsArea"
        Layout.fillWidth: true
        Layout.preferredHeight: page.scroller.height - 48
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: Copy.tr("اکانتهای من", "My accounts")
                color: ZelmorTheme.text
                font.pixelSize: 24
                font.bold: true
                font.family: ZelmorTheme.fontFamily
            }
            ZelmorButton {
                objectName: "buyButton"
                text: Copy.tr("خرید سرویس", "Buy service")
                Accessible.name: text
                icon.source: "qrc:/qt/qml/Zelmor/Core/icons/cart.svg"
                onClicked: page.router.push("/products")
            }
        }

        RowLayout {
            spacing: 10
            ZelmorButton {
                objectName: "addFromBotButton"
                filled: false
                text: Copy.tr("افزودن از هالزلمور", "Add from HalZelmor")
                Accessible.name: text
                icon.source: "qrc:/qt/qml/Zelmor/Core/icons/cloud.svg"
                onClicked: page.router.push("/bot")
            }
            ZelmorButton {
                objectName: "addLinkButton"
                filled: false
                text: Copy.tr("لینک / QR", "Link / QR")
                Accessible.name: text
                icon.source: "qrc:/qt/qml/Zelmor/Core/icons/qr.svg"
                onClicked: page.router.push("/subscriptions")
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: 10
            Repeater {
                model: [
                    { key: "", fa: "همه", en: "All" },
                    { key: "unlimited", fa: "نامحدود", en: "Unlimited" },
                    { key: "quota", fa: "حجمی", en: "Quota" },
                    { key: "live", fa: "مصرف آزاد", en: "Pay as you go" }
                ]
                delegate: Chip {
                    required property var modelData
                    objectName: "filter:" + (modelData.key || "all")
                    label: Copy.tr(modelData.fa, modelData.en)
                    selected: (screenState.filter || "") === modelData.key
                    onActivated: screenState.filter = modelData.key
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                running: visible
                visible: page.accountsHolder.loading && !page.accountsHolder.hasValue
            }

            StatusPanel {
                objectName: "accountsErrorPanel"
                anchors.fill: parent
                visible: page.accountsHolder.failed && !page.accountsHolder.loading
                icon: "qrc:/qt/qml/Zelmor/Core/icons/cloud_off.svg"
                title: Copy.tr("دریافت اکانتها انجام نشد", "Accounts unavailable")
                body: Copy.tr("دوباره تلاش کنید", "Please retry")
                action: function() { page.accountsHolder.reload() }
            }

            StatusPanel {
                objectName: "noAccountsPanel"
                anchors.fill: parent
                visible: page.accountsHolder.hasValue && !page.accountsHolder.failed && screenState.cards.length === 0
                icon: "qrc:/qt/qml/Zelmor/Core/icons/cloud_off.svg"
                title: Copy.tr("اکانتی در این بخش نیست", "No accounts here")
                body: Copy.tr("از هالزلمور یا با لینک و QR اضافه کنید", "Import from HalZelmor, a link or QR")
                actionLabel: Copy.tr("افزودن اکانت", "Add account")
                action: function() { page.router.push("/subscriptions") }
            }

            ListView {
                id: list
                objectName: "accountList"
                anchors.fill: parent
                visible: screenState.cards.length > 0 && !page.accountsHolder.failed
                clip: true
                spacing: 14
                model: screenState.cards
                ScrollBar.vertical: ScrollBar {}
                delegate: AccountCard {
                    required property var modelData
                    width: list.width
                    account: modelData
                    selecting: screenState.selecting
                    onOpened: page.router.push("/accounts/" + modelData.id)
                    onSelectRequested: screenState.select(modelData.id)
                }
            }
        }
    }
}
