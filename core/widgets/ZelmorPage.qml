import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core

// The shape of every page: the title and the page's content in one column that scrolls and is at
// most `maxContentWidth` wide, centred. Children go into that column (a ColumnLayout: use
// Layout.fillWidth). Back belongs to the frame around the pages (the desktop shell), so that a
// stacked page never shows two. A page may lay a picture under its content (`backdrop`): it
// stays in place while the content scrolls over it and takes no input.
Item {
    id: page

    property string title
    // The title names the page for the window; a page whose content says where the user is
    // (the home) does not show it as a heading.
    property bool titleShown: true
    // 0 for the full width (home, servers and accounts).
    property real maxContentWidth: 760
    // Centres short content vertically instead of starting at the top.
    property bool centerContent: false
    property alias spacing: column.spacing
    default property alias content: column.data
    property alias backdrop: backdropLayer.data
    readonly property alias scroller: scroller

    Item {
        id: backdropLayer
        objectName: "pageBackdrop"
        anchors.fill: parent
        clip: true
        enabled: false
        Accessible.ignored: true
    }

    Flickable {
        id: scroller
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: page.maxContentWidth > 0 ? Math.min(page.maxContentWidth, scroller.width - 48)
                                            : scroller.width - 48
            x: (scroller.width - width) / 2
            y: page.centerContent ? Math.max(24, (scroller.height - implicitHeight) / 2) : 24
            spacing: 14

            Label {
                objectName: "pageTitle"
                visible: page.titleShown && page.title !== ""
                // As wide as the text (at most the column), at the start edge: the right one
                // when the layout is mirrored.
                Layout.maximumWidth: column.width
                Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                wrapMode: Text.Wrap
                text: page.title
                font.pixelSize: 26
                font.weight: Font.Bold
                color: ZelmorTheme.text
            }
        }
    }
}
