import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core

// The signed-in user's notifications: one card per notification with its actions, "Load more"
// while the service has further pages, and pull to refresh. Opening an unread card marks it
// read; the inbox then loads again from the first page.
ZelmorPage {
    id: screen
    objectName: "inboxScreen"
    title: Copy.tr("اعلانها", "Notifications")
    spacing: 12

    // The holders; tests hand in their own.
    property var inbox: App.inbox
    property var feedback: App.feedback
    property var actions: App.actions

    // A pull is waiting for the first page to load again.
    property bool refreshing: false
    readonly property bool showSpinner: inbox.loading && !inbox.hasValue && !inbox.failed
    readonly property bool showError: inbox.failed && !inbox.loading && !refreshing
    readonly property bool showList: inbox.hasValue && !showError

    function refresh() {
        refreshing = true
        inbox.reload()
    }

    function runAction(action) {
        if (!actions) {
            feedback.showSafeError(undefined)
            return
        }
        actions.run(action)
    }

    Component.onCompleted: scroller.boundsBehavior = Flickable.DragOverBounds

    Connections {
        target: screen.inbox
        function onStateChanged() {
            if (!screen.inbox.loading) screen.refreshing = false
        }
        // Loading more and marking read report their failures here.
        function onRequestFailed(error) { screen.feedback.showSafeError(undefined) }
    }
    Connections {
        target: screen.actions ? screen.actions : null
        ignoreUnknownSignals: true
        function onFinished(error) {
            if (error !== undefined && error !== null) screen.feedback.showSafeError(undefined)
        }
    }
    Connections {
        target: screen.scroller
        function onDragEnded() {
            if (screen.scroller.verticalOvershoot < -64 && !screen.inbox.loading) screen.refresh()
        }
    }

    BusyIndicator {
        objectName: "pullIndicator"
        Layout.alignment: Qt.AlignHCenter
        visible: screen.refreshing || screen.scroller.verticalOvershoot < -16
        running: visible
        Accessible.name: Copy.tr("در حال بهروزرسانی", "Refreshing")
    }

    BusyIndicator {
        objectName: "inboxSpinner"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 80
        visible: screen.showSpinner
        running: visible
    }

    StatusPanel {
        objectName: "inboxErrorPanel"
        Layout.fillWidth: true
        Layout.preferredHeight: 360
        visible: screen.showError
        icon: "qrc:/qt/qml/Zelmor/Core/icons/cloud_off.svg"
        title: Copy.tr("اعلانها دریافت نشد", "Could not load notifications")
        body: Copy.tr("دوباره تلاش کنید.", "Please try again.")
        action: function() { screen.inbox.reload() }
    }

    StatusPanel {
        objectName: "inboxEmptyPanel"
        Layout.fillWidth: true
        Layout.preferredHeight: 360
        visible: screen.showList && screen.inbox.items.length === 0
        icon: "qrc:/qt/qml/Zelmor/Core/icons/bell.svg"
        title: Copy.tr("همهچیز بهروز است", "You’re all caught up")
        body: Copy.tr("اعلانهای زلمور اینجا نمایش داده میشوند.",
                      "Zelmor updates will appear here.")
    }

    Repeater {
        model: screen.showList ? screen.inbox.items : []
        delegate: ZelmorCard {
            id: card
            required property var modelData
            objectName: "notification:" + modelData.id
            Layout.fillWidth: true
            implicitHeight: body.implicitHeight + 2 * padding
            padding: 16
            // Only an unread notification has anything to do on a tap.
            action: modelData.read ? null : function() { screen.inbox.open(card.modelData.id) }
            Accessible.name: modelData.title + (modelData.read ? "" : ", " + Copy.tr("خواندهنشده", "unread"))
            Accessible.description: modelData.body

            ColumnLayout {
                id: body
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    AppIcon {
                        name: card.modelData.read ? "bell" : "bell_active"
                        size: 20
                        color: card.modelData.read ? ZelmorTheme.muted : ZelmorTheme.cyan
                    }
                    // As wide as its text, so that the unread dot follows the title.
                    Label {
                        objectName: "notificationTitle"
                        Layout.maximumWidth: body.width - 60
                        text: card.modelData.title
                        wrapMode: Text.Wrap
                        font.pixelSize: 16
                        font.bold: !card.modelData.read
                        color: ZelmorTheme.text
                    }
                    Rectangle {
                        objectName: "unreadDot"
                        visible: !card.modelData.read
                        width: 7
                        height: 7
                        radius: 3.5
                        color: ZelmorTheme.cyan
                    }
                    Item { Layout.fillWidth: true }
                }
                Label {
                    objectName: "notificationBody"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: card.modelData.body
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    lineHeight: 1.8
                    color: ZelmorTheme.muted
                }
                Label {
                    objectName: "notificationTime"
                    visible: card.modelData.time.length > 0
                    text: card.modelData.time
                    font.pixelSize: 10
                    color: ZelmorTheme.muted
                }
                Flow {
                    Layout.fillWidth: true
                    visible: card.modelData.actions.length > 0
                    spacing: 8
                    Repeater {
                        model: card.modelData.actions
                        delegate: ZelmorButton {
                            required property var modelData
                            objectName: "notificationAction"
                            filled: false
                            text: modelData.label
                            Accessible.name: text
                            onClicked: screen.runAction(modelData.action)
                        }
                    }
                }
            }
            FocusRing { target: card; radius: 22 }
        }
    }

    ZelmorButton {
        objectName: "loadMoreButton"
        Layout.alignment: Qt.AlignHCenter
        visible: screen.showList && screen.inbox.hasMore
        enabled: !screen.inbox.loadingMore
        filled: false
        text: Copy.tr("نمایش بیشتر", "Load more")
        Accessible.name: text
        onClicked: screen.inbox.loadMore()
    }
}
