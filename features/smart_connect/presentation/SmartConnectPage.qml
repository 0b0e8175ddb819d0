import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core

// Explains smart connect and starts it; while it runs, what it is doing, Cancel and the
// measurement progress. Success returns to the home.
ZelmorPage {
    id: page

    // The heading below is the English name in both languages; this one names the page for the
    // window and screen readers.
    readonly property string pageName: Copy.tr("ارتباط هوشمند", "Smart Connect")
    Accessible.name: pageName

    property var router: App.router
    property var feedback: App.feedback
    property var connection: App.connection
    property var attempt: App.connectionAttempt
    property var auth: App.auth
    property var selectedAccount: App.selectedAccount
    property var progress: App.probeProgress

    readonly property bool busy: connection.loading
    // Set from the press until the connect it started has finished.
    property bool waiting: false


    function start() {
        const hasAccount = page.selectedAccount.accountId.length > 0
        if (!page.auth.signedIn && (!hasAccount || !page.selectedAccount.localSubscription)) {
            router.push("/subscriptions")
            return
        }
        if (!hasAccount) {
            router.go("/accounts")
            return
        }
        waiting = true
        connection.connectVpn(true)
    }

    Connections {
        target: page.connection
        function onStateChanged() {
            if (!page.waiting || page.connection.loading) return
            page.waiting = false
            if (page.connection.failed) page.feedback.showSafeError(page.connection.error)
            else page.router.go("/")
        }
    }

    AppIcon {
        Layout.alignment: Qt.AlignHCenter
        name: "lightning"
        size: 80
        color: ZelmorTheme.cyan
    }
    Text {
        objectName: "smartTitle"
        Layout.alignment: Qt.AlignHCenter
        text: "Smart Connect"
        color: ZelmorTheme.text
        font.pixelSize: 27
        font.bold: true
        font.family: ZelmorTheme.fontFamily
    }
    Text {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        lineHeight: 1.5
        text: Copy.tr("چند سرور قابل اتصال پیدا میکنیم و مناسبترین را با پینگ و سابقهٔ اتصال انتخاب میکنیم. در صورت نیاز، بررسی ادامه پیدا میکند.",
                      "We find reachable candidates and choose using latency and recent failures, expanding the search when needed.")
        color: ZelmorTheme.muted
        font.pixelSize: 14
        font.family: ZelmorTheme.fontFamily
    }
    ZelmorCard {
        Layout.fillWidth: true
        implicitHeight: 72
        ColumnLayout {
            anchors.fill: parent
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: Copy.tr("اندازهگیری روی دستگاه شما", "Measured on your device")
                color: ZelmorTheme.text
                font.pixelSize: 14
                font.bold: true
                font.family: ZelmorTheme.fontFamily
            }
            Text {
                Layout.fillWidth: true
                text: Copy.tr("نتیجه به شبکه فعلی شما وابسته است.", "Results depend on your current network.")
                color: ZelmorTheme.muted
                font.pixelSize: 12
                font.family: ZelmorTheme.fontFamily
            }
        }
    }
    ZelmorButton {
        id: startButton
        objectName: "smartStartButton"
        Layout.fillWidth: true
        Layout.preferredHeight: 48
        enabled: !page.busy
        text: page.busy ? Copy.tr("در حال بررسی سرورها…", "Checking servers…")
                        : Copy.tr("انتخاب هوشمند و اتصال", "Find a suitable server and connect")
        Accessible.name: text
        icon.source: "qrc:/qt/qml/Zelmor/Core/icons/lightning.svg"
        onClicked: page.start()
    }

    ColumnLayout {
        objectName: "smartProgress"
        Layout.fillWidth: true
        visible: page.busy
        spacing: 10

        Text {
            objectName: "smartStatusLine"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.attempt.text.length === 0
                ? Copy.tr("اندازهگیری پینگ سرورها…", "Measuring server latency…")
                : Copy.tr("بررسی دسترسی اینترنت", "Checking internet access") + " " + page.attempt.text
            color: ZelmorTheme.text
            font.pixelSize: 14
            font.family: ZelmorTheme.fontFamily
        }
        ZelmorButton {
            objectName: "smartCancelButton"
            Layout.alignment: Qt.AlignHCenter
            filled: false
            text: Copy.tr("لغو", "Cancel")
            Accessible.name: text
            onClicked: page.connection.disconnectVpn()
        }
        ProbeProgress {
            objectName: "smartProbeProgress"
            Layout.fillWidth: true
            visible: page.progress.probing && shown
            measured: page.progress.measured
            total: page.progress.total
            confirming: page.progress.confirming
        }
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: page.busy
        }
    }
}
