import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core

// The licence page: the app's name and version, then one entry per licence that the app's
// licence registry holds (read when the page opens); an entry opens to show its text.
ZelmorPage {
    id: page

    readonly property var entries: App.licenses.pageEntries()

    title: Copy.tr("مجوزهای متنباز", "Open-source licenses")
    spacing: 10

    Label {
        Layout.fillWidth: true
        LayoutMirroring.enabled: false
        horizontalAlignment: Text.AlignLeft
        text: "Zelmor " + App.version + " (" + App.versionCode + ")"
        color: ZelmorTheme.muted
    }

    Repeater {
        model: page.entries

        ZelmorCard {
            id: entry
            required property var modelData
            property bool open: false
            objectName: "licenseEntry"
            Layout.fillWidth: true
            implicitHeight: body.implicitHeight + 2 * padding
            padding: 14
            action: function() { entry.open = !entry.open }

            ColumnLayout {
                id: body
                width: parent.width
                spacing: 10
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "licensePackage"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: entry.modelData.package
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: ZelmorTheme.text
                    }
                    AppIcon {
                        name: "chevron"
                        size: 16
                        rotation: entry.open ? 90 : 0
                        directional: true
                        color: ZelmorTheme.muted
                    }
                }
                // Licence texts are English and laid out in columns: always left to right, in
                // a fixed-width font.
                Label {
                    objectName: "licenseText"
                    Layout.fillWidth: true
                    visible: entry.open
                    LayoutMirroring.enabled: false
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: entry.open ? entry.modelData.text : ""
                    font.family: "monospace"
                    font.pixelSize: 11
                    color: ZelmorTheme.muted
                }
            }
        }
    }
}
