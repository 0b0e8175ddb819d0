import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core
import Zelmor.Bot

// The signed-in user's active service accounts with check boxes, and linking the chosen ones.
ColumnLayout {
    id: links
    spacing: 10

    BotLinkState {
        id: linker
        context: Bot
        onLinked: App.router.go("/accounts")
        onFailed: error => App.feedback.showSafeError(error)
    }

    Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: Copy.tr("اکانتهای موردنظرتان را انتخاب کنید.", "Select the accounts you want to add.")
        color: ZelmorTheme.text
    }
    BusyIndicator {
        visible: linker.loading && linker.rows.length === 0
        running: visible
    }
    Label {
        objectName: "noActiveAccounts"
        visible: !linker.loading && linker.rows.length === 0
        Layout.fillWidth: true
        text: Copy.tr("اکانت فعالی پیدا نشد.", "No active accounts found.")
        color: ZelmorTheme.muted
    }
    // A plain column: the rows are rebuilt when the list changes, which a layout must not see
    // in the middle of measuring them.
    Column {
        Layout.fillWidth: true
        spacing: 2
        Repeater {
            model: linker.rows
            CheckBox {
                objectName: "linkAccount_" + modelData.id
                width: parent ? parent.width : implicitWidth
                text: modelData.title
                checked: modelData.checked
                enabled: !linker.busy && !modelData.linked
                onToggled: linker.setChecked(modelData.id, checked)
            }
        }
    }
    ZelmorButton {
        objectName: "linkSelected"
        Layout.fillWidth: true
        enabled: !linker.busy && linker.selectedCount > 0
        text: Copy.tr("افزودن اکانتهای انتخابشده (", "Add selected accounts (")
              + linker.selectedCount + ")"
        onClicked: linker.link()
    }
}
