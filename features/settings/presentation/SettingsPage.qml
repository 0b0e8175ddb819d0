import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core
import Zelmor.Settings

// "More": the account entry, the app's three preferences, the other pages, the log and
// diagnostics for support, sign-out and the app's version. The page keeps no state; it shows the
// app's holders and calls them.
ZelmorPage {
    id: page

    // The app's pieces this page calls; tests hand in stand-ins.
    property var router: App.router
    property var diagnostics: App.diagnostics
    property var feedback: App.feedback

    title: Copy.tr("بیشتر", "More")
    spacing: 16

    SettingsState {
        id: settings
        auth: App.auth
        feedback: App.feedback
    }

    // A group of rows on the theme's plain card.
    component Group: Rectangle {
        default property alias rows: rowsColumn.data
        Layout.fillWidth: true
        implicitHeight: rowsColumn.implicitHeight + 12
        radius: 22
        color: ZelmorTheme.surface
        border.width: 1
        border.color: ZelmorTheme.plainCardBorder
        ColumnLayout {
            id: rowsColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 6
            spacing: 0
        }
    }

    ZelmorCard {
        objectName: "accountCard"
        Layout.fillWidth: true
        implicitHeight: account.implicitHeight + 2 * padding
        action: App.auth.signedIn ? null : function() { page.router.push("/login") }

        RowLayout {
            id: account
            width: parent.width
            spacing: 14
            AppIcon {
                source: Qt.resolvedUrl("icons/avatar.svg")
                size: 36
                color: ZelmorTheme.primary
            }
            Label {
                objectName: "accountText"
                Layout.fillWidth: true
                elide: Text.ElideRight
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: ZelmorTheme.text
                text: !App.auth.signedIn ? Copy.tr("ورود با تلگرام", "Sign in with Telegram")
                    : App.auth.firstName !== "" ? App.auth.firstName
                    : Copy.tr("حساب من", "My account")
            }
            AppIcon {
                objectName: "accountChevron"
                visible: !App.auth.signedIn
                name: "chevron"
                size: 18
                directional: true
                color: ZelmorTheme.muted
            }
        }
    }

    Group {
        objectName: "preferences"

        SettingsRow {
            Layout.fillWidth: true
            icon: Qt.resolvedUrl("icons/globe.svg")
            title: Copy.tr("زبان", "Language")
            ComboBox {
                objectName: "languageBox"
                model: ["فارسی", "English"]
                currentIndex: App.locale.persian ? 0 : 1
                onActivated: (index) => App.locale.select(index === 0 ? "fa" : "en")
            }
        }
        SettingsRow {
            Layout.fillWidth: true
            icon: Qt.resolvedUrl("icons/moon.svg")
            title: Copy.tr("تم تاریک", "Dark theme")
            Switch {
                objectName: "darkSwitch"
                checked: App.theme.dark
                onToggled: App.theme.select(checked ? ThemeController.Dark : ThemeController.Light)
            }
        }
        SettingsRow {
            Layout.fillWidth: true
            icon: Qt.resolvedUrl("icons/sync.svg")
            title: Copy.tr("اتصال مجدد خودکار", "Automatic reconnect")
            subtitle: Copy.tr("پس از تغییر یا قطع شبکه، برای اتصال دوباره تلاش میکند.",
                              "Retries after network changes or interruptions.")
            Switch {
                objectName: "reconnectSwitch"
                checked: App.autoReconnect.enabled
                onToggled: App.autoReconnect.set(checked)
            }
        }
    }

    Group {
        objectName: "links"

        SettingsRow {
            objectName: "subscriptionsRow"
            Layout.fillWidth: true
            icon: Qt.resolvedUrl("icons/link.svg")
            title: Copy.tr("اشتراکها و QR", "Subscriptions and QR")
            action: function() { page.router.push("/subscriptions") }
        }
        SettingsRow {
            objectName: "productsRow"
            Layout.fillWidth: true
            icon: Qt.resolvedUrl("icons/bag.svg")
            title: Copy.tr("خرید و تمدید", "Plans and renewal")
            chevron: true
            action: function() { page.router.push("/products") }
        }
        SettingsRow {
            objectName: "supportRow"
            Layout.fillWidth: true
            icon: "qrc:/qt/qml/Zelmor/Core/icons/headset.svg"
            title: Copy.tr("پشتیبانی", "Support")
            chevron: true
            action: function() { page.router.push("/support") }
        }
        SettingsRow {
            objectName: "licensesRow"
            Layout.fillWidth: true
            icon: "qrc:/qt/qml/Zelmor/Core/icons/info.svg"
            title: Copy.tr("مجوزهای متنباز", "Open-source licenses")
            action: function() { page.router.push("/licenses") }
        }
        SettingsRow {
            objectName: "privacyRow"
            Layout.fillWidth: true
            icon: Qt.resolvedUrl("icons/shield.svg")
            title: Copy.tr("حریم خصوصی", "Privacy")
            chevron: true
            action: function() { page.router.push("/privacy") }
        }
    }

    // For support: the log folder and a report of versions and recent errors, nothing secret.
    Group {
        objectName: "diagnostics"

        SettingsRow {
            objectName: "logFolderRow"
            Layout.fillWidth: true
            icon: Qt.resolvedUrl("icons/folder.svg")
            title: Copy.tr("باز کردن پوشه لاگ", "Open log folder")
            action: function() {
                if (!page.diagnostics.openLogFolder()) page.feedback.showSafeError(undefined)
            }
        }
        SettingsRow {
            objectName: "copyDiagnosticsRow"
            Layout.fillWidth: true
            icon: Qt.resolvedUrl("icons/copy.svg")
            title: Copy.tr("کپی اطلاعات تشخیصی", "Copy diagnostics")
            action: function() {
                if (page.diagnostics.copyReport()) {
                    page.feedback.showMessage(Copy.tr("اطلاعات تشخیصی کپی شد", "Diagnostics copied"), true)
                } else {
                    page.feedback.showSafeError(undefined)
                }
            }
        }
    }

    ZelmorButton {
        objectName: "signOutButton"
        Layout.alignment: Qt.AlignHCenter
        visible: App.auth.signedIn
        filled: false
        outlined: true
        enabled: !settings.signingOut
        icon.source: Qt.resolvedUrl("icons/logout.svg")
        text: Copy.tr("خروج از حساب", "Sign out")
        onClicked: settings.signOut()
    }

    // Always left to right, also in Persian.
    Label {
        objectName: "versionLine"
        Layout.fillWidth: true
        Layout.topMargin: 8
        LayoutMirroring.enabled: false
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        text: "ZELMOR · " + App.version + " (" + App.versionCode + ")"
        color: ZelmorTheme.muted
        font.pixelSize: 12
    }
}
