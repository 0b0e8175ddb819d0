pragma Singleton
import QtQuick

// The app's two themes, built by one rule from a brightness, and the colours in effect. A theme
// change animates the themed colours over 200 ms.
QtObject {
    id: theme

    // Colours that mean the same in both themes.
    readonly property color accent: "#18EDAC"
    readonly property color cyan: "#00E4E0"
    readonly property color muted: "#ADBFCE"
    readonly property color lightAccent: "#8AF5D3"
    readonly property color darkSurface: "#061A25"
    readonly property color darkTeal: "#164457"
    readonly property color signalLit: "#00EAAE"
    readonly property color favorite: "#FFD064"
    readonly property color successBar: "#116B50"
    readonly property color failureBar: "#8B303A"
    // Text that reports a failure on a page, and text on the message bar.
    readonly property color error: "#FF7A85"
    readonly property color textOnBar: "#FFFFFF"
    readonly property color signalUnlit: Qt.rgba(0xAD / 255, 0xBF / 255, 0xCE / 255, 0.35)
    readonly property color cardBorder: Qt.rgba(0x16 / 255, 0x44 / 255, 0x57 / 255, 0.8)
    // The cyan behind a step number.
    readonly property color cyanTint: Qt.rgba(0, 0xE4 / 255, 0xE0 / 255, 0.14)
    readonly property string fontFamily: "Vazirmatn"
    readonly property int changeDuration: 200

    function build(dark) {
        return {
            "dark": dark,
            "primary": dark ? "#00E4E0" : "#006D77",
            "textOnPrimary": dark ? "#020D14" : "#FFFFFF",
            "disabledFill": dark ? "#164457" : "#D5E4EA",
            "pressTint": dark ? "#FFFFFF" : "#000000",
            "surface": dark ? "#061A25" : "#F2F8FA",
            "background": dark ? "#020D14" : "#F9FCFD",
            "text": dark ? "#FFFFFF" : "#0B2430",
            "plainCardBorder": dark ? "#164457" : "#D5E4EA",
            "cardStart": dark ? "#E9081C29" : "#F1F9FC",
            "cardEnd": dark ? "#EB03131C" : "#FFFFFF",
            "highlightStart": dark ? "#123D47" : "#D9F8EF",
            "highlightEnd": dark ? "#082C38" : "#E9F8FF"
        }
    }

    readonly property var dark: build(true)
    readonly property var light: build(false)

    // Set by the app root from the theme controller's mode.
    property bool isDark: true
    readonly property var current: isDark ? dark : light

    property color primary: current.primary
    // Text on a primary fill: 12.3:1 on the dark theme's cyan, 6.1:1 on the light theme's teal.
    // (Not "onPrimary": a QML name of "on" and a capital is a signal handler, never a value.)
    property color textOnPrimary: current.textOnPrimary
    property color disabledFill: current.disabledFill
    // Laid over a tapped surface at low opacity.
    property color pressTint: current.pressTint
    property color surface: current.surface
    property color background: current.background
    property color text: current.text
    property color plainCardBorder: current.plainCardBorder
    property color cardStart: current.cardStart
    property color cardEnd: current.cardEnd
    property color highlightStart: current.highlightStart
    property color highlightEnd: current.highlightEnd

    Behavior on primary { ColorAnimation { duration: theme.changeDuration; easing.type: Easing.Linear } }
    Behavior on surface { ColorAnimation { duration: theme.changeDuration; easing.type: Easing.Linear } }
    Behavior on background { ColorAnimation { duration: theme.changeDuration; easing.type: Easing.Linear } }
    Behavior on text { ColorAnimation { duration: theme.changeDuration; easing.type: Easing.Linear } }
    Behavior on plainCardBorder { ColorAnimation { duration: theme.changeDuration; easing.type: Easing.Linear } }
    Behavior on cardStart { ColorAnimation { duration: theme.changeDuration; easing.type: Easing.Linear } }
    Behavior on cardEnd { ColorAnimation { duration: theme.changeDuration; easing.type: Easing.Linear } }
    Behavior on highlightStart { ColorAnimation { duration: theme.changeDuration; easing.type: Easing.Linear } }
    Behavior on highlightEnd { ColorAnimation { duration: theme.changeDuration; easing.type: Easing.Linear } }
}
