import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core
import Zelmor.Bot

// Wraps the shell's content area and shows its child unchanged; over it, the welcome on a fresh
// installation and the dialog about service accounts the user has not been shown yet.
Item {
    id: prompts

    default property alias content: holder.data
    property var promptsState: Bot.prompts
    property var router: App.router
    // The dialogs' text column. The dialogs take their width from it: the style would take the
    // widest of the title, the text and the buttons, and the title's label measures itself
    // again when the dialog's width changes (a binding loop on every change of language).
    readonly property real textWidth: Math.max(0, Math.min(420, prompts.width - 96))

    Item {
        id: holder
        anchors.fill: parent
    }

    // After the first frame, so the prompts never hold up the window.
    Component.onCompleted: Qt.callLater(function() { if (prompts.promptsState) prompts.promptsState.start() })

    Connections {
        target: prompts.promptsState
        function onWelcomeRequested(apiConfigured) {
            welcome.apiConfigured = apiConfigured
            welcome.open()
        }
        function onNewAccountsFound(titles) {
            newAccounts.titles = titles
            newAccounts.open()
        }
    }

    Dialog {
        id: welcome
        objectName: "welcomeDialog"
        property bool apiConfigured: false
        property string target: ""
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        implicitWidth: prompts.textWidth + leftPadding + rightPadding
        title: Copy.tr("به Zelmor خوش آمدید", "Welcome to Zelmor")
        Label {
            objectName: "welcomeText"
            width: prompts.textWidth
            wrapMode: Text.Wrap
            text: welcome.apiConfigured
                  ? Copy.tr("اکانتهایتان را از هالزلمور بیاورید یا اشتراک را با لینک و QR اضافه کنید.",
                            "Bring your HalZelmor accounts or add a subscription with a link or QR.")
                  : Copy.tr("اشتراک خود را با لینک یا QR اضافه کنید و متصل شوید.",
                            "Add your subscription with a link or QR and connect.")
        }
        footer: DialogButtonBox {
            ZelmorButton {
                objectName: "welcomeManual"
                filled: false
                text: Copy.tr("افزودن دستی", "Add manually")
                onClicked: { welcome.target = "/subscriptions"; welcome.close() }
            }
            ZelmorButton {
                objectName: "welcomeBot"
                visible: welcome.apiConfigured
                text: Copy.tr("اتصال به هالزلمور", "Connect HalZelmor")
                onClicked: { welcome.target = "/bot"; welcome.close() }
            }
        }
        onClosed: {
            const target = welcome.target
            welcome.target = ""
            prompts.promptsState.promptClosed()
            if (target !== "") prompts.router.go(target)
        }
    }

    Dialog {
        id: newAccounts
        objectName: "newAccountsDialog"
        property var titles: []
        property bool choose: false
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        implicitWidth: prompts.textWidth + leftPadding + rightPadding
        title: Copy.tr("اکانت جدید در هالزلمور", "New HalZelmor account")
        Label {
            objectName: "newAccountsText"
            width: prompts.textWidth
            wrapMode: Text.Wrap
            text: newAccounts.titles.join("\n") + "\n"
                  + Copy.tr("به اکانتهای برنامه اضافه شود؟", "Add to your app accounts?")
        }
        footer: DialogButtonBox {
            ZelmorButton {
                objectName: "newAccountsLater"
                filled: false
                text: Copy.tr("فعلاً نه", "Not now")
                onClicked: newAccounts.close()
            }
            ZelmorButton {
                objectName: "newAccountsChoose"
                text: Copy.tr("انتخاب اکانتها", "Choose accounts")
                onClicked: { newAccounts.choose = true; newAccounts.close() }
            }
        }
        onClosed: {
            const choose = newAccounts.choose
            newAccounts.choose = false
            const same = prompts.promptsState.sameUserAsPrompt()
            prompts.promptsState.promptClosed()
            if (choose && same) prompts.router.push("/bot")
        }
    }
}
