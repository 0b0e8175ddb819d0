import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core

// The question before an in-app action opens a web link: the link's host alone, "Cancel" or
// "Continue". It shows while the dispatcher waits for an answer; only "Continue" opens the
// link, and closing the dialog any other way answers no.
Dialog {
    id: dialog

    property var dispatcher: App.actions
    // Set while the dispatcher closes the dialog (answered, or replaced by a newer question),
    // so that only a close by the user (Esc, a press outside) answers no.
    property bool closingQuietly: false

    objectName: "linkConfirmation"
    modal: true
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 48 : 420)
    title: Copy.tr("باز کردن لینک", "Open link")
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function reply(yes) {
        dispatcher.answer(yes)
    }

    Connections {
        target: dialog.dispatcher
        function onConfirmationChanged() {
            if (dialog.dispatcher.confirming) {
                dialog.closingQuietly = false
                dialog.open()
            } else {
                dialog.closingQuietly = true
                dialog.close()
            }
        }
    }

    onAboutToHide: if (!closingQuietly && dispatcher && dispatcher.confirming) dispatcher.answer(false)

    contentItem: Label {
        objectName: "linkHost"
        wrapMode: Text.WrapAnywhere
        textFormat: Text.PlainText
        // A host reads left to right whatever the interface language.
        LayoutMirroring.enabled: false
        horizontalAlignment: Text.AlignLeft
        text: dialog.dispatcher ? dialog.dispatcher.confirmHost : ""
        color: ZelmorTheme.text
        font.pixelSize: 16
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ZelmorButton {
            objectName: "linkCancel"
            filled: false
            text: Copy.tr("انصراف", "Cancel")
            onClicked: dialog.reply(false)
        }
        ZelmorButton {
            objectName: "linkContinue"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            text: Copy.tr("ادامه", "Continue")
            onClicked: dialog.reply(true)
        }
    }
}
