import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core
import Zelmor.Bot

// Bringing service accounts onto this device. Signed out: sign in through the bot, or with a
// one-time connection code. Signed in: the user's service accounts.
ZelmorPage {
    id: page

    title: Copy.tr("اکانتهای هالزلمور", "HalZelmor accounts")
    readonly property bool signedIn: App.auth.signedIn && !App.auth.loading
    readonly property bool inputsEnabled: !bot.busy && !bot.userLoading && App.apiConfigured
    property var accountsHolder: Bot.accounts
    property alias botState: bot

    BotPageState {
        id: bot
        auth: App.auth
        links: App.links
        pendingCode: App.pendingPairCode
        apiConfigured: App.apiConfigured
        accounts: page.accountsHolder
        linkedIds: Bot.linkedIds
        imports: Bot.imports
        onPaired: {
            page.accountsHolder.reload()
            App.feedback.showMessage(Copy.tr("اتصال موفق بود؛ اکانتهایتان را انتخاب کنید.",
                                             "Connected. Choose your accounts."), true)
        }
        onLinked: App.router.go("/accounts")
        onLinkFailed: (error) => App.feedback.showSafeError(error)
    }

    // ---- Signed out (also while the user is being worked out) ----
    ZelmorCard {
        objectName: "signInCard"
        visible: !page.signedIn
        Layout.fillWidth: true
        implicitHeight: signIn.implicitHeight + 2 * padding

        ColumnLayout {
            id: signIn
            width: parent.width
            spacing: 10

            RowLayout {
                spacing: 10
                Image {
                    Layout.alignment: Qt.AlignVCenter
                    source: Qt.resolvedUrl("icons/telegram_cyan.svg")
                    sourceSize: Qt.size(28, 28)
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Copy.tr("اکانتهایتان را از ربات بیاورید",
                                  "Bring your accounts from the Bot")
                    font.pixelSize: 18
                    font.weight: Font.Bold
                    color: ZelmorTheme.text
                }
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: Copy.tr("در ربات ورود را تأیید کنید و به اپ برگردید؛ سپس اکانتها را انتخاب کنید.",
                              "Confirm sign-in in the Bot, return here, then choose your accounts.")
                color: ZelmorTheme.muted
            }
            ZelmorButton {
                objectName: "continueInBot"
                Layout.fillWidth: true
                enabled: page.inputsEnabled
                text: Copy.tr("ادامه در هالزلمور", "Continue in HalZelmor")
                onClicked: bot.openBot()
            }
            Label {
                objectName: "botOpenedHint"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                visible: bot.botOpened
                text: Copy.tr("پس از تأیید، «بازگشت به Zelmor» را در ربات بزنید.",
                              "After confirming, tap “Return to Zelmor” in the Bot.")
                color: ZelmorTheme.muted
            }
        }
    }

    ZelmorButton {
        objectName: "codeCardToggle"
        visible: !page.signedIn
        filled: false
        enabled: !bot.busy && !bot.userLoading
        icon.source: Qt.resolvedUrl("icons/key.svg")
        icon.color: "transparent"
        text: Copy.tr("کد اتصال دارید؟ ورود با کد", "Have a connection code? Enter it")
        onClicked: bot.toggleCodeCard()
    }

    ZelmorCard {
        objectName: "codeCard"
        visible: !page.signedIn && bot.codeCardShown
        Layout.fillWidth: true
        implicitHeight: codeColumn.implicitHeight + 2 * padding

        ColumnLayout {
            id: codeColumn
            width: parent.width
            spacing: 10

            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: Copy.tr("کد را از بخش «اتصال به اپ Zelmor» در ربات کپی کنید.",
                              "Copy the code from “Connect Zelmor app” in the Bot.")
                color: ZelmorTheme.muted
            }
            Label {
                text: Copy.tr("کد اتصال یکبارمصرف", "One-time connection code")
                color: ZelmorTheme.text
            }
            TextField {
                id: codeField
                objectName: "codeField"
                Layout.fillWidth: true
                // The code is a secret and is always written left to right.
                LayoutMirroring.enabled: false
                horizontalAlignment: TextInput.AlignLeft
                echoMode: TextInput.Password
                passwordCharacter: "•"
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                  | Qt.ImhSensitiveData | Qt.ImhPreferLatin
                enabled: page.inputsEnabled
                text: bot.code
                onTextEdited: bot.code = text
                Accessible.name: Copy.tr("کد اتصال یکبارمصرف", "One-time connection code")
                onAccepted: pairButton.clicked()
            }
            ZelmorButton {
                id: pairButton
                objectName: "pairButton"
                Layout.fillWidth: true
                enabled: page.inputsEnabled
                text: Copy.tr("نمایش اکانتها با کد", "Show accounts with code")
                onClicked: if (bot.canPair()) confirmPair.open()
            }
        }
    }

    Label {
        objectName: "apiMissing"
        visible: !page.signedIn && !App.apiConfigured
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: Copy.tr("اتصال ربات در این نسخه هنوز فعال نشده است. فعلاً لینک یا QR اشتراک را اضافه کنید.",
                      "Bot connection is not enabled in this build yet. Add a subscription link or QR for now.")
        color: ZelmorTheme.muted
    }

    // ---- Signed in ----
    Label {
        objectName: "chooseHint"
        visible: page.signedIn
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: Copy.tr("اکانتهای موردنظرتان را انتخاب کنید.", "Select the accounts you want to add.")
        color: ZelmorTheme.text
    }

    BusyIndicator {
        objectName: "accountsSpinner"
        visible: page.signedIn && page.accountsHolder.loading && !page.accountsHolder.hasValue
        running: visible
        Layout.alignment: Qt.AlignHCenter
    }

    ZelmorButton {
        objectName: "accountsRetry"
        visible: page.signedIn && page.accountsHolder.failed && !page.accountsHolder.loading
        filled: false
        icon.source: "qrc:/qt/qml/Zelmor/Core/icons/refresh.svg"
        text: Copy.tr("دریافت انجام نشد؛ تلاش دوباره", "Could not load. Retry")
        Accessible.name: text
        onClicked: page.accountsHolder.reload()
    }

    ColumnLayout {
        objectName: "accountList"
        visible: page.signedIn && page.accountsHolder.hasValue && !page.accountsHolder.failed
        Layout.fillWidth: true
        spacing: 10

        ZelmorButton {
            objectName: "viewAccountsButton"
            filled: false
            text: Copy.tr("انتخاب اکانت و دیدن سرورها", "Choose account and view servers")
            Accessible.name: text
            onClicked: App.router.go("/accounts")
        }
        Label {
            objectName: "noActiveAccounts"
            visible: bot.rows.length === 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: Copy.tr("اکانت فعالی پیدا نشد.", "No active accounts found.")
            color: ZelmorTheme.muted
        }
        Repeater {
            model: bot.rows
            delegate: ZelmorCard {
                id: row
                required property var modelData
                objectName: "accountRow:" + modelData.id
                Layout.fillWidth: true
                implicitHeight: rowLayout.implicitHeight + 2 * padding
                padding: 12

                RowLayout {
                    id: rowLayout
                    width: parent.width
                    spacing: 10
                    CheckBox {
                        objectName: "accountCheck"
                        checked: row.modelData.checked
                        enabled: !bot.busy && !row.modelData.linked
                        Accessible.name: row.modelData.title
                        onToggled: bot.setChecked(row.modelData.id, checked)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "accountTitle"
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: row.modelData.title
                            font.weight: Font.Bold
                            color: ZelmorTheme.text
                        }
                        Label {
                            objectName: "accountSubtitle"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: Copy.tr(row.modelData.subtitleFa, row.modelData.subtitleEn)
                            color: ZelmorTheme.muted
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
        ZelmorButton {
            objectName: "linkButton"
            Layout.fillWidth: true
            enabled: !bot.busy && bot.selectionCount > 0
            text: Copy.tr("افزودن اکانتهای انتخابشده (", "Add selected accounts (") + bot.selectionCount + ")"
            Accessible.name: text
            onClicked: bot.link()
        }
    }

    Label {
        objectName: "botError"
        visible: bot.error !== ""
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: ZelmorTheme.error
        text: bot.error === "LINK_FAILED" ? bot.linkSummary
              : bot.error === "PAIR_FAILED"
              ? Copy.tr("اتصال انجام نشد. اینترنت را بررسی کنید یا کد تازهای از ربات بگیرید.",
                        "Connection failed. Check the network or get a new code from the Bot.")
              : Copy.tr("باز کردن ربات انجام نشد؛ دوباره تلاش کنید یا از کد اتصال استفاده کنید.",
                        "Could not open the Bot. Retry or use a connection code.")
    }

    ProgressBar {
        objectName: "botProgress"
        visible: bot.busy
        indeterminate: true
        Layout.fillWidth: true
    }

    ZelmorButton {
        objectName: "addWithLinkButton"
        filled: false
        enabled: !bot.busy
        text: Copy.tr("افزودن با لینک یا QR", "Add with link or QR")
        Accessible.name: text
        onClicked: App.router.go("/subscriptions")
    }

    Dialog {
        id: confirmPair
        objectName: "confirmPair"
        // Over the whole window, not inside the page's column.
        anchors.centerIn: Overlay.overlay
        modal: true
        title: Copy.tr("اتصال به هالزلمور", "Connect HalZelmor")
        Label {
            width: Math.min(420, page.width - 96)
            wrapMode: Text.Wrap
            text: Copy.tr("اکانتهای ربات نمایش داده میشوند؛ خودتان انتخاب میکنید کدامها اضافه شوند.",
                          "See your Bot accounts and choose which to add.")
        }
        footer: DialogButtonBox {
            ZelmorButton {
                objectName: "confirmPairCancel"
                filled: false
                text: Copy.tr("انصراف", "Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            ZelmorButton {
                objectName: "confirmPairContinue"
                text: Copy.tr("ادامه", "Continue")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: bot.pair()
    }
}
