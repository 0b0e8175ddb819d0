import QtQuick
import Zelmor.Core

// The app's card: a gradient panel with a border and rounded corners around one child. With an
// action the whole card is one tap target.
Item {
    id: card

    // Called on tap; without one the card is inert.
    property var action: null
    property real padding: 16
    // Two colours, left to right; replaces the theme's card gradient.
    property var gradient: null
    property bool highlighted: false
    default property alias content: inner.data

    readonly property bool tappable: typeof action === "function"
    readonly property color startColor: gradient ? gradient[0]
        : highlighted ? ZelmorTheme.highlightStart : ZelmorTheme.cardStart
    readonly property color endColor: gradient ? gradient[1]
        : highlighted ? ZelmorTheme.highlightEnd : ZelmorTheme.cardEnd

    implicitWidth: inner.childrenRect.width + 2 * padding
    implicitHeight: inner.childrenRect.height + 2 * padding

    Accessible.role: tappable ? Accessible.Button : Accessible.Pane
    activeFocusOnTab: tappable
    Keys.onReturnPressed: if (tappable) action()
    Keys.onSpacePressed: if (tappable) action()

    Rectangle {
        id: background
        objectName: "cardBackground"
        anchors.fill: parent
        radius: 19
        border.width: card.highlighted ? 1.5 : 1
        border.color: card.highlighted ? ZelmorTheme.cyan : ZelmorTheme.cardBorder
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: card.startColor }
            GradientStop { position: 1; color: card.endColor }
        }
    }

    // Press feedback, inside the rounded corners.
    Rectangle {
        anchors.fill: parent
        radius: background.radius
        color: ZelmorTheme.pressTint
        opacity: tap.pressed ? 0.08 : (tap.containsMouse ? 0.04 : 0)
        visible: card.tappable
        Behavior on opacity { NumberAnimation { duration: 120 } }
    }

    // Below the child, so that controls inside the card (buttons) take their own clicks and a
    // click anywhere else is the card's.
    MouseArea {
        id: tap
        objectName: "cardTapArea"
        anchors.fill: parent
        enabled: card.tappable
        hoverEnabled: card.tappable
        cursorShape: card.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: card.action()
    }

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: card.padding
    }
}
