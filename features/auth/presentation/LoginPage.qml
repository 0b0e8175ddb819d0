import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core
import Zelmor.Auth

// Sign-in through the bot: three steps, one button that opens the bot's sign-in link, and the
// wait for the bot to send the user back. The sign-in itself completes in the auth controller;
// this page goes home once a user is signed in.
ZelmorPage {
    id: page

    centerContent: true
    spacing: 16

    LoginState {
        id: login
        auth: App.auth
        links: App.links
        router: App.router
        feedback: App.feedback
    }

    CloudServerPainter {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 100
        Layout.preferredHeight: 80
    }

    Label {
        objectName: "loginTitle"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: Copy.tr("به زلمور خوش آمدید", "Welcome to Zelmor")
        font.pixelSize: 26
        font.weight: Font.Bold
        color: ZelmorTheme.text
    }

    Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: Copy.tr("ورود امن با تأیید ربات تلگرام؛ همه اکانتهای شما در یک جا.",
                      "Secure sign-in with Telegram confirmation. All your accounts in one place.")
        color: ZelmorTheme.muted
    }

    ZelmorCard {
        Layout.fillWidth: true
        implicitHeight: steps.implicitHeight + 2 * padding

        ColumnLayout {
            id: steps
            width: parent.width
            spacing: 14

            Repeater {
                model: [
                    { number: "۱", persian: "ربات زلمور را باز کنید", english: "Open the Zelmor bot" },
                    { number: "۲", persian: "درخواست ورود خود را تأیید کنید", english: "Confirm your sign-in request" },
                    { number: "۳", persian: "با دکمه ربات به اپ برگردید", english: "Return to the app using the bot button" }
                ]

                Item {
                    id: step
                    required property var modelData
                    Layout.fillWidth: true
                    implicitHeight: Math.max(badge.height, stepText.implicitHeight)

                    // The step numbers are Persian digits in both languages.
                    Rectangle {
                        id: badge
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: 28
                        height: 28
                        radius: 14
                        color: ZelmorTheme.cyanTint
                        Label {
                            objectName: "stepNumber"
                            anchors.centerIn: parent
                            text: step.modelData.number
                            color: ZelmorTheme.cyan
                            font.weight: Font.Bold
                        }
                    }
                    Label {
                        id: stepText
                        objectName: "stepText"
                        anchors.left: badge.right
                        anchors.leftMargin: 12
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: Copy.tr(step.modelData.persian, step.modelData.english)
                        color: ZelmorTheme.text
                    }
                }
            }
        }
    }

    ZelmorButton {
        objectName: "continueInTelegram"
        Layout.fillWidth: true
        enabled: !login.busy
        icon.source: Qt.resolvedUrl("icons/telegram.svg")
        icon.color: "transparent"
        text: Copy.tr("ادامه در تلگرام", "Continue in Telegram")
        onClicked: login.start()
    }

    BusyIndicator {
        objectName: "loginSpinner"
        Layout.alignment: Qt.AlignHCenter
        visible: login.busy
        running: visible
    }

    Label {
        objectName: "launchedHint"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: login.launched
        text: Copy.tr("پس از تأیید، «بازگشت به زلمور» را در ربات بزنید.",
                      "After confirming, tap Return to Zelmor in the bot.")
        color: ZelmorTheme.muted
    }

    Label {
        objectName: "signInError"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: login.failed
        text: Copy.tr("ورود تکمیل نشد. یک درخواست تازه بسازید.",
                      "Sign-in did not complete. Start a new request.")
        color: ZelmorTheme.error
    }
}
