import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor
import Zelmor.Core

// The window frame around every page: the navigation rail on the left (always left to right)
// and the content area, with Back on pages that are not rail destinations or were stacked on
// another page, and the 760-wide column for every page but home, servers and accounts. This is
// the only Back: pages draw none of their own.
Item {
    id: frame

    // The current location's path (no query).
    property string path: "/"
    // The router: go, push, pop, depth.
    property var router: App.router
    // The notifications, for the unread mark of their tile.
    property var inbox: App.inbox
    default property alias content: pageArea.data

    readonly property var destinations: [
        { route: "/", icon: "house", fa: "خانه", en: "Home" },
        { route: "/servers", icon: "server_rack", fa: "سرورها", en: "Servers" },
        { route: "/accounts", icon: "person", fa: "اکانتها", en: "Accounts" },
        { route: "/notifications", icon: "bell", fa: "اعلانها", en: "Notifications" },
        { route: "/more", icon: "gear", fa: "تنظیمات", en: "Settings" }
    ]
    readonly property bool atDestination: {
        for (let i = 0; i < destinations.length; ++i)
            if (destinations[i].route === path) return true
        return false
    }
    // A destination opened on top of another page (the home's mode tiles push "/servers") still
    // needs a way back to it.
    readonly property bool showsBack: !atDestination || router.depth > 1
    readonly property bool fullWidth: path === "/" || path === "/servers" || path === "/accounts"

    function selected(route) {
        return route === "/" ? path === "/" : path.startsWith(route)
    }

    function back() {
        if (router.depth > 1) router.pop()
        else router.go("/accounts")
    }

    // The rail never mirrors; the content area follows the language.
    Rectangle {
        id: rail
        objectName: "rail"
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        anchors { top: parent.top; bottom: parent.bottom; left: parent.left }
        width: 190
        color: "#04131B"

        Rectangle {
            anchors { top: parent.top; bottom: parent.bottom; right: parent.right }
            width: 1
            color: Qt.rgba(0x16 / 255, 0x44 / 255, 0x57 / 255, 0.7)
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 14
            anchors.topMargin: 22
            spacing: 6

            Text {
                objectName: "wordmark"
                Layout.leftMargin: 6
                textFormat: Text.StyledText
                text: "<font color='#8AF5D3'>ZEL</font>MOR"
                color: "white"
                font.pixelSize: 29
                font.weight: Font.Black
                font.family: ZelmorTheme.fontFamily
                Accessible.name: "ZELMOR"
            }
            Text {
                Layout.leftMargin: 6
                Layout.bottomMargin: 18
                text: "More Freedom A Better Internet"
                color: ZelmorTheme.muted
                opacity: 0.8
                font.pixelSize: 10
                font.family: ZelmorTheme.fontFamily
            }

            Repeater {
                model: frame.destinations
                delegate: RailTile {
                    required property var modelData
                    Layout.fillWidth: true
                    objectName: "railTile:" + modelData.route
                    iconName: modelData.icon
                    label: Copy.tr(modelData.fa, modelData.en)
                    selected: frame.selected(modelData.route)
                    marked: modelData.route === "/notifications" && frame.inbox.unread
                    onActivated: frame.router.go(modelData.route)
                }
            }

            Item { Layout.fillHeight: true }

            // Signed out, the way to sign in or pair stays one click away.
            ZelmorButton {
                id: signIn
                objectName: "shellSignIn"
                Layout.fillWidth: true
                visible: App.apiConfigured && !App.auth.signedIn && frame.path !== "/bot"
                         && frame.path !== "/login"
                text: Copy.tr("ورود", "Sign in")
                Accessible.name: text
                onClicked: frame.router.push("/bot")
            }

            DesktopPromotion { Layout.fillWidth: true; router: frame.router }

            Button {
                id: support
                objectName: "supportButton"
                Layout.fillWidth: true
                flat: true
                text: Copy.tr("پشتیبانی", "Support")
                Accessible.name: text
                contentItem: Row {
                    spacing: 8
                    AppIcon { name: "headset"; size: 18; color: ZelmorTheme.lightAccent; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: support.text
                        color: ZelmorTheme.lightAccent
                        font.pixelSize: 14
                        font.family: ZelmorTheme.fontFamily
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                background: Rectangle {
                    radius: 12
                    color: support.hovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
                    border.width: support.activeFocus ? 2 : 1
                    border.color: support.activeFocus ? ZelmorTheme.lightAccent : Qt.rgba(0x8A / 255, 0xF5 / 255, 0xD3 / 255, 0.4)
                }
                onClicked: frame.router.push("/support")
            }
        }
    }

    Item {
        id: content
        // Placed by x, not anchors: the frame mirrors for Persian, the rail's side does not.
        x: rail.width
        width: frame.width - rail.width
        height: frame.height

        Button {
            id: backButton
            objectName: "backButton"
            visible: frame.showsBack
            flat: true
            anchors { top: parent.top; left: parent.left; topMargin: 10; leftMargin: 14 }
            height: visible ? implicitHeight : 0
            text: Copy.tr("بازگشت", "Back")
            Accessible.name: text
            contentItem: Row {
                spacing: 6
                AppIcon { name: "back"; size: 18; directional: true; color: ZelmorTheme.text; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: backButton.text
                    color: ZelmorTheme.text
                    font.pixelSize: 14
                    font.family: ZelmorTheme.fontFamily
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            onClicked: frame.back()
            FocusRing { target: backButton; visible: backButton.visualFocus }
        }

        Item {
            id: pageArea
            objectName: "pageArea"
            anchors { top: backButton.visible ? backButton.bottom : parent.top; bottom: parent.bottom }
            width: frame.fullWidth ? content.width : Math.min(760, content.width)
            x: (content.width - width) / 2
        }
    }
}
