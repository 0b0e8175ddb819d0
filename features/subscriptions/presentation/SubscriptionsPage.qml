import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zelmor.Core
import Zelmor.Subscriptions

// Adding a subscription link or VLESS profile without signing in (typed, pasted or read from a
// QR image), and the subscriptions stored on this device with Servers, Refresh and Remove.
ZelmorPage {
    id: page

    title: Copy.tr("افزودن اشتراک", "Add subscription")

    property var router: App.router
    property var feedback: App.feedback
    property var holder: Subscriptions.subscriptions
    property alias subscriptionsState: screen

    SubscriptionsState {
        id: screen
        subscriptions: page.holder
        connection: App.connection
        selection: App.accountSelection
        selectedAccount: App.selectedAccount
        onShowAccounts: page.router.go("/accounts")
        onFailed: (error) => page.feedback.showSafeError(error)
    }

    Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: Copy.tr("بدون ورود تلگرام؛ لینک اشتراک یا کانفیگ VLESS خود را وارد کنید.",
                      "No Telegram sign-in needed. Add your subscription link or VLESS profile.")
        color: ZelmorTheme.muted
    }

    TextField {
        id: nameField
        objectName: "nameField"
        Layout.fillWidth: true
        maximumLength: 80
        placeholderText: Copy.tr("نام اشتراک (اختیاری)", "Name (optional)")
        Accessible.name: placeholderText
        text: screen.name
        onTextEdited: screen.name = text
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6

        TextField {
            id: linkField
            objectName: "linkField"
            Layout.fillWidth: true
            // Links are written left to right whatever the language.
            LayoutMirroring.enabled: false
            horizontalAlignment: TextInput.AlignLeft
            echoMode: screen.linkShown ? TextInput.Normal : TextInput.Password
            passwordCharacter: "•"
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText
                              | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
            placeholderText: Copy.tr("لینک اشتراک / VLESS", "Subscription / VLESS link")
            Accessible.name: placeholderText
            text: screen.link
            onTextEdited: screen.link = text
            onAccepted: screen.add()
        }
        ToolButton {
            objectName: "linkShownToggle"
            Accessible.name: Copy.tr("نمایش / پنهان کردن", "Show / hide")
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: Accessible.name
            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                AppIcon {
                    anchors.centerIn: parent
                    name: screen.linkShown ? "eye_off" : "eye"
                    size: 22
                    color: ZelmorTheme.muted
                }
            }
            onClicked: screen.linkShown = !screen.linkShown
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        ZelmorButton {
            objectName: "pasteButton"
            Layout.fillWidth: true
            filled: false
            enabled: !screen.busy
            text: Copy.tr("چسباندن و افزودن", "Paste and add")
            Accessible.name: text
            onClicked: screen.pasteAndAdd()
        }
        ZelmorButton {
            objectName: "qrButton"
            Layout.fillWidth: true
            filled: false
            enabled: !screen.busy
            text: Copy.tr("افزودن تصویر QR", "Import QR image")
            Accessible.name: text
            onClicked: qrPicker.open()
        }
    }

    ZelmorButton {
        objectName: "importButton"
        Layout.fillWidth: true
        enabled: !screen.busy
        text: Copy.tr("دریافت و افزودن", "Import subscription")
        Accessible.name: text
        onClicked: screen.add()
    }

    ProgressBar {
        objectName: "addProgress"
        visible: screen.busy
        indeterminate: true
        Layout.fillWidth: true
    }

    Label {
        objectName: "subscriptionError"
        visible: screen.errorEn !== ""
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: ZelmorTheme.error
        text: Copy.tr(screen.errorFa, screen.errorEn)
    }

    Label {
        Layout.topMargin: 12
        text: Copy.tr("اشتراکهای این دستگاه", "On this device")
        font.pixelSize: 18
        font.weight: Font.Bold
        color: ZelmorTheme.text
    }

    ProgressBar {
        objectName: "listProgress"
        visible: page.holder.loading && !page.holder.hasValue
        indeterminate: true
        Layout.fillWidth: true
    }

    RowLayout {
        objectName: "listFailure"
        visible: page.holder.failed && !page.holder.loading
        Layout.fillWidth: true
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: Copy.tr("خواندن اشتراکهای ذخیرهشده انجام نشد.", "Could not read saved subscriptions.")
            color: ZelmorTheme.error
        }
        ZelmorButton {
            objectName: "listRetry"
            filled: false
            text: Copy.tr("تلاش دوباره", "Retry")
            Accessible.name: text
            onClicked: page.holder.reload()
        }
    }

    Label {
        objectName: "noSubscriptions"
        visible: page.holder.hasValue && !page.holder.failed && screen.cards.length === 0
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: Copy.tr("هنوز اشتراکی اضافه نشده است.", "No subscriptions yet.")
        color: ZelmorTheme.muted
    }

    Repeater {
        model: page.holder.failed ? [] : screen.cards
        delegate: ZelmorCard {
            id: card
            required property var modelData
            objectName: "subscriptionCard:" + modelData.id
            Layout.fillWidth: true
            implicitHeight: cardColumn.implicitHeight + 2 * padding

            ColumnLayout {
                id: cardColumn
                width: parent.width
                spacing: 6

                Label {
                    objectName: "subscriptionName"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: card.modelData.name
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    color: ZelmorTheme.text
                }
                Label {
                    objectName: "subscriptionCount"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Copy.tr(card.modelData.connectable + " سرور قابل اتصال از " + card.modelData.total + " سرور",
                                  card.modelData.connectable + " connectable servers of " + card.modelData.total)
                    color: ZelmorTheme.muted
                }
                Label {
                    objectName: "disabledNote"
                    visible: card.modelData.someDisabled
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Copy.tr("پروفایلهای بدون رمزنگاری، گواهی ناامن یا فرمت پشتیبانینشده برای اتصال فعال نمیشوند.",
                                  "Profiles without encryption, with insecure certificates, or unsupported formats are disabled.")
                    color: "#FFBC70"
                    font.pixelSize: 11
                }
                Label {
                    objectName: "endedNote"
                    visible: card.modelData.ended
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Copy.tr("اشتراک منقضی یا حجم آن تمام شده است.", "Subscription expired or quota exhausted.")
                    color: ZelmorTheme.error
                }
                RowLayout {
                    spacing: 4
                    ZelmorButton {
                        objectName: "serversButton"
                        filled: false
                        enabled: !screen.busy
                        text: Copy.tr("سرورها", "Servers")
                        Accessible.name: text + ", " + card.modelData.name
                        onClicked: screen.openServers(card.modelData.id)
                    }
                    ZelmorButton {
                        objectName: "refreshButton"
                        filled: false
                        enabled: !screen.busy && card.modelData.refreshable
                        text: Copy.tr("بهروزرسانی", "Refresh")
                        Accessible.name: text + ", " + card.modelData.name
                        onClicked: screen.refresh(card.modelData.id)
                    }
                    ZelmorButton {
                        objectName: "removeButton"
                        filled: false
                        enabled: !screen.busy
                        text: Copy.tr("حذف", "Remove")
                        Accessible.name: text + ", " + card.modelData.name
                        onClicked: {
                            confirmRemove.subscriptionId = card.modelData.id
                            confirmRemove.open()
                        }
                    }
                }
            }
        }
    }

    Dialog {
        id: confirmRemove
        objectName: "confirmRemove"
        property string subscriptionId
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: Copy.tr("حذف اشتراک؟", "Remove subscription?")
        Label {
            width: Math.min(420, page.width - 96)
            wrapMode: Text.Wrap
            text: Copy.tr("اشتراک فقط از این دستگاه حذف میشود.", "This removes it from this device only.")
        }
        footer: DialogButtonBox {
            ZelmorButton {
                objectName: "confirmRemoveCancel"
                filled: false
                text: Copy.tr("انصراف", "Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            ZelmorButton {
                objectName: "confirmRemoveAccept"
                filled: false
                text: Copy.tr("حذف", "Remove")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: screen.remove(subscriptionId)
    }

    FileDialog {
        id: qrPicker
        objectName: "qrPicker"
        title: Copy.tr("افزودن تصویر QR", "Import QR image")
        nameFilters: [Copy.tr("تصویرها", "Images") + " (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.tif *.tiff)"]
        onAccepted: screen.importQrFile(selectedFile)
    }
}
