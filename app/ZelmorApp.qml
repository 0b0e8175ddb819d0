import QtQuick
import Zelmor
import Zelmor.Core
import QtQuick.Controls
import QtQuick.Controls.Material

// The root: the window, the theme in effect, the interface language's direction, the routed
// pages inside the shell frame, and the message bar.
ApplicationWindow {
    id: window

    visible: true
    width: 1180
    height: 760
    minimumWidth: 900
    minimumHeight: 600
    title: "Zelmor"
    color: ZelmorTheme.background
    font.family: ZelmorTheme.fontFamily
    locale: Qt.locale(App.locale.persian ? "fa_IR" : "en_US")

    Material.theme: ZelmorTheme.isDark ? Material.Dark : Material.Light
    Material.primary: ZelmorTheme.primary
    Material.accent: ZelmorTheme.primary
    Material.background: ZelmorTheme.background
    Material.foreground: ZelmorTheme.text

    // Persian lays out from right to left; everything below inherits the mirroring.
    LayoutMirroring.enabled: App.locale.rightToLeft
    LayoutMirroring.childrenInherit: true

    Binding {
        target: ZelmorTheme
        property: "isDark"
        value: App.theme.dark
    }

    AppShell {
        anchors.fill: parent
    }

    // The question before an in-app action opens a web link.
    LinkConfirmation {}

    MessageBar {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        feedback: App.feedback
    }
}
