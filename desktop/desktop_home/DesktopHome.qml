import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor
import Zelmor.Core
import Zelmor.Servers

// The home: the selected account and its usage, the connect control over the earth, the
// selected server, the mode tiles and two recommended servers. The earth stays in place while
// the column scrolls over it.
ZelmorPage {
    id: home

    maxContentWidth: 0
    title: Copy.tr("خانه", "Home")
    titleShown: false
    spacing: 18
    Accessible.name: title

    // The holders; tests replace them with their own.
    property var router: App.router
    property var feedback: App.feedback
    property var connection: App.connection
    property var vpnState: App.vpnState
    property var inbox: App.inbox

    readonly property bool compact: height < 840
    readonly property real heroHeight: Math.max(220, Math.min(380, height - 470))
    readonly property real controlSize: compact ? 236 : 280
    readonly property real badgeWidth: compact ? 40 : 48
    readonly property var account: screenState.account
    readonly property bool hasAccount: account.id !== undefined

    HomeState {
        id: screenState
        selectedAccount: App.selectedAccount
        servers: App.servers
        selectedServer: App.selectedServer
        probes: Servers.probes
        remoteConfig: App.remoteConfig
        connection: App.connection
        serverSelection: App.serverSelection
        vpnStatus: App.vpnStatus
    }
    property alias homeState: screenState

    function connectPressed() {
        if (!screenState.press()) router.go("/accounts")
    }

    // Every new failure of a connect or disconnect shows once, in the message bar.
    Connections {
        target: home.connection
        ignoreUnknownSignals: true
        function onStateChanged() {
            if (home.connection.failed) home.feedback.showSafeError(home.connection.error)
        }
    }

    // Measurements age out of the recommendations.
    Timer { interval: 30000; running: true; repeat: true; onTriggered: screenState.recompute() }

    backdrop: Image {
        objectName: "earthBackground"
        source: "qrc:/qt/qml/Zelmor/assets/images/earth-background.png"
        x: 0
        y: -110
        width: home.width
        height: home.heroHeight + 550
        fillMode: Image.Stretch
        opacity: ZelmorTheme.isDark ? 1 : 0.55
        Accessible.ignored: true
    }

    // Top row: account, notifications, smart connect. Always left to right.
    RowLayout {
        Layout.fillWidth: true
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        spacing: 12

        ZelmorCard {
            id: accountCard
            objectName: "accountCard"
            Layout.preferredWidth: Math.min(290, home.width * 0.36)
            implicitHeight: 64
            padding: 12
            action: function() { home.router.go("/accounts") }
            Accessible.name: accountTitle.text + ", " + accountSubtitle.text
            RowLayout {
                anchors.fill: parent
                // The row of cards keeps its order; inside a card the text's direction leads.
                LayoutMirroring.enabled: App.locale.rightToLeft
                LayoutMirroring.childrenInherit: true
                spacing: 10
                AppIcon { objectName: "accountAvatar"; name: "account"; size: 30; color: ZelmorTheme.lightAccent }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        id: accountTitle
                        objectName: "accountTitle"
                        Layout.fillWidth: true
                        text: !home.hasAccount ? Copy.tr("افزودن اکانت", "Add account")
                            : (home.account.username || home.account.title)
                        color: ZelmorTheme.text
                        font.pixelSize: 14
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Text {
                        id: accountSubtitle
                        objectName: "accountSubtitle"
                        Layout.fillWidth: true
                        text: !home.hasAccount ? Copy.tr("لینک، QR یا هالزلمور", "Link, QR or HalZelmor")
                            : Copy.tr(home.account.statusFa, home.account.statusEn)
                        color: ZelmorTheme.accent
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                }
                AppIcon { objectName: "accountChevron"; name: "chevron"; directional: true; size: 16; color: ZelmorTheme.muted }
            }
            FocusRing { target: accountCard; radius: 22 }
        }

        Item { Layout.fillWidth: true }

        ToolButton {
            id: notifications
            objectName: "notificationsButton"
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            Accessible.name: Copy.tr("اعلانها", "Notifications")
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            contentItem: Item {
                AppIcon { id: bell; anchors.centerIn: parent; name: "bell"; size: 22; color: ZelmorTheme.text }
                // Some loaded notification is unread.
                Rectangle {
                    objectName: "unreadMark"
                    visible: home.inbox.unread
                    x: bell.x + bell.width - 6
                    y: bell.y - 1
                    width: 8
                    height: 8
                    radius: 4
                    color: ZelmorTheme.cyan
                }
            }
            onClicked: home.router.push("/notifications")
            FocusRing { target: notifications; visible: notifications.visualFocus }
        }

        ZelmorCard {
            id: smartCard
            objectName: "smartConnectCard"
            Layout.preferredWidth: 218
            implicitHeight: 64
            padding: 12
            action: function() { home.router.push("/smart") }
            Accessible.name: smartLabel.text
            RowLayout {
                anchors.fill: parent
                // The row of cards keeps its order; inside a card the text's direction leads.
                LayoutMirroring.enabled: App.locale.rightToLeft
                LayoutMirroring.childrenInherit: true
                spacing: 10
                AppIcon { objectName: "smartIcon"; name: "lightning"; size: 22; color: ZelmorTheme.accent }
                Text {
                    id: smartLabel
                    objectName: "smartLabel"
                    Layout.fillWidth: true
                    text: Copy.tr("ارتباط هوشمند", "Smart Connect")
                    color: ZelmorTheme.text
                    font.pixelSize: 14
                    font.bold: true
                    elide: Text.ElideRight
                }
                AppIcon { name: "chevron"; directional: true; size: 16; color: ZelmorTheme.muted }
            }
            FocusRing { target: smartCard; radius: 22 }
        }
    }

    // The hero: connect control and the tilted flags around it.
    Item {
        id: hero
        objectName: "hero"
        Layout.fillWidth: true
        Layout.preferredHeight: home.heroHeight
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true

        Repeater {
            model: [
                { code: "DE", x: -0.66, y: -0.12, tilt: -0.35 },
                { code: "US", x: -0.39, y: -0.62, tilt: -0.23 },
                { code: "GB", x: -0.84, y: 0.42, tilt: -0.45 },
                { code: "TR", x: 0.42, y: -0.62, tilt: 0.25 },
                { code: "FR", x: 0.67, y: -0.12, tilt: 0.35 },
                { code: "NL", x: 0.85, y: 0.42, tilt: 0.3 }
            ]
            delegate: CountryBadge {
                required property var modelData
                objectName: "heroBadge:" + modelData.code
                countryCode: modelData.code
                round: false
                size: home.badgeWidth
                x: (modelData.x + 1) / 2 * (hero.width - width)
                y: (modelData.y + 1) / 2 * (hero.height - height)
                rotation: modelData.tilt * 180 / Math.PI
                Accessible.ignored: true
            }
        }

        ConnectionButton {
            id: connectControl
            objectName: "connectControl"
            anchors.centerIn: parent
            width: home.controlSize
            height: home.controlSize
            vpnState: home.vpnState
            connection: App.connection
            action: home.connectPressed
        }
    }

    // The server card. Always left to right.
    ZelmorCard {
        id: serverCard
        objectName: "serverCard"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: Math.min(420, home.width - 48)
        implicitHeight: 68
        padding: 12
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        action: function() { home.router.go("/servers") }
        Accessible.name: serverName.text + " " + serverLatency.text
        RowLayout {
            anchors.fill: parent
            spacing: 12
            CountryBadge {
                objectName: "serverBadge"
                countryCode: screenState.server.country || ""
                round: true
                size: 36
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    id: serverName
                    objectName: "serverName"
                    Layout.fillWidth: true
                    text: screenState.server.name || Copy.tr("انتخاب سرور", "Choose server")
                    color: ZelmorTheme.text
                    font.pixelSize: 15
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    visible: !!screenState.server.city
                    text: screenState.server.city || ""
                    color: ZelmorTheme.muted
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
            Text {
                id: serverLatency
                objectName: "serverLatency"
                text: screenState.server.latencyText || "—"
                color: ZelmorTheme.accent
                font.pixelSize: 14
                font.bold: true
            }
            AppIcon { name: "chevron"; size: 16; color: ZelmorTheme.muted }
        }
        FocusRing { target: serverCard; radius: 22 }
    }

    // Mode tiles. Always left to right.
    RowLayout {
        Layout.fillWidth: true
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        spacing: 12
        Repeater {
            // A constant model: the feature flags are read by each tile. A model that
            // named them would rebuild every tile when the configuration arrives, and
            // the row layout would then measure tiles that are already gone (a crash).
            model: [
                { key: "smart", icon: "lightning", accent: true, fa: "اتصال هوشمند", en: "Smart Connect", faSub: "بهترین سرور", route: "/smart" },
                { key: "gaming", icon: "gamepad", accent: false, fa: "گیمینگ", en: "Gaming", faSub: "پینگ پایین", route: "/servers?category=gaming" },
                { key: "streaming", icon: "video", accent: false, fa: "استریم", en: "Streaming", faSub: "انتخاب سرور", route: "/servers?category=streaming" },
                { key: "all", icon: "grid", accent: false, fa: "همه سرورها", en: "All servers", faSub: "سرورهای اکانت", route: "/servers" }
            ]
            delegate: ZelmorCard {
                id: tile
                required property var modelData
                readonly property bool available: modelData.key === "gaming" ? screenState.gamingEnabled
                    : modelData.key === "streaming" ? screenState.streamingEnabled : true
                objectName: "modeTile:" + modelData.key
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: 78
                padding: 12
                opacity: available ? 1 : 0.4
                enabled: available
                action: available ? function() { home.router.push(tile.modelData.route) } : null
                Accessible.name: Copy.tr(modelData.fa, modelData.en)
                RowLayout {
                    anchors.fill: parent
                    // The row of cards keeps its order; inside a card the text's direction leads.
                    LayoutMirroring.enabled: App.locale.rightToLeft
                    LayoutMirroring.childrenInherit: true
                    spacing: 10
                    AppIcon {
                        objectName: "modeTileIcon"
                        name: tile.modelData.icon
                        size: 24
                        color: tile.modelData.accent ? ZelmorTheme.accent : ZelmorTheme.muted
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "modeTileTitle"
                            Layout.fillWidth: true
                            text: Copy.tr(tile.modelData.fa, tile.modelData.en)
                            color: ZelmorTheme.text
                            font.pixelSize: 14
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Copy.tr(tile.modelData.faSub, "Browse servers")
                            color: ZelmorTheme.muted
                            font.pixelSize: 11
                            elide: Text.ElideRight
                        }
                    }
                }
                FocusRing { target: tile; radius: 22 }
            }
        }
    }

    // Usage and recommendations. Always left to right.
    RowLayout {
        Layout.fillWidth: true
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        spacing: 12

        UsageCard {
            objectName: "usageCard"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.preferredHeight: 160
            account: home.account
            action: function() {
                if (home.hasAccount) home.router.push("/accounts/" + home.account.id)
                else home.router.go("/accounts")
            }
        }

        RecommendedCard {
            objectName: "recommendedCard"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.preferredHeight: 160
            servers: screenState.recommended
            onOpenServers: home.router.go("/servers")
            onPicked: (id) => screenState.pick(id)
        }
    }
}
