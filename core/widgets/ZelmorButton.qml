import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Zelmor.Core

// The app's one button. Filled buttons are drawn with the theme's fill whatever the style's
// accent; flat ones are text in the theme's colour. The label shows as written (the style would
// turn English labels into capitals).
Button {
    id: control

    property bool filled: true
    // A flat button with a border in the theme's colour.
    property bool outlined: false

    flat: !filled
    font.capitalization: Font.MixedCase
    font.weight: Font.DemiBold
    padding: 12
    topInset: 0
    bottomInset: 0
    leftPadding: 20
    rightPadding: 20

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: !control.enabled ? ZelmorTheme.muted
             : control.filled ? ZelmorTheme.textOnPrimary : ZelmorTheme.primary
    }

    // Keyboard focus shows as a ring; a click gives no ring.
    FocusRing { target: control; visible: control.visualFocus; radius: 15 }

    background: Rectangle {
        objectName: "buttonBackground"
        implicitWidth: 64
        implicitHeight: 44
        radius: 12
        color: control.filled ? (control.enabled ? ZelmorTheme.primary : ZelmorTheme.disabledFill)
                              : "transparent"
        border.width: control.outlined ? 1 : 0
        border.color: control.enabled ? ZelmorTheme.primary : ZelmorTheme.muted
        // A flat button shows it is under the pointer or pressed by a faint fill.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.filled ? ZelmorTheme.background : ZelmorTheme.primary
            opacity: control.down ? 0.18 : control.hovered || control.visualFocus ? 0.08 : 0
        }
    }
}
