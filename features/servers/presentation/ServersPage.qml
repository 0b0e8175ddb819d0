import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core
import Zelmor.Servers

// The selected account's servers: search, order, categories, favourites, refresh and latency
// measurement; a tap picks the server for the next connection.
ZelmorPage {
    id: page

    // Full width; the page's heading sits in its own row beside refresh, so the kit's title
    // label stays empty and the name reaches screen readers here.
    maxContentWidth: 0
    Accessible.name: Copy.tr("سرورها", "Servers")

    // The route's "category" query item.
    property string category: "all"
    property var router: App.router
    property var feedback: App.feedback
    property alias serversState: screenState

    ServersState {
        id: screenState
        category: page.category
        selectedAccount: App.selectedAccount
        servers: App.servers
        selectedServer: App.selectedServer
        serverSelection: App.serverSelection
        probes: Servers.probes
        favorites: Servers.favorites
        vpnStatus: App.vpnStatus
        remoteConfig: App.remoteConfig
        connection: App.connection
        context: Servers
        onPicked: page.router.go("/")
        onMeasureFailed: page.feedback.showSafeError(undefined)
        onRefreshed: (ok) => ok
            ? page.feedback.showTexts("اشتراک و سرورها بهروز شدند.", "Subscription and servers updated.", true)
            : page.feedback.showTexts("بهروزرسانی انجام نشد؛ دوباره تلاش کنید.", "Update failed. Please retry.", false)
    }
    onCategoryChanged: screenState.category = category

    readonly property bool probing: Servers.probes.probing
    readonly property var serversHolder: App.servers

    // The screen's own layout: a fixed-height area (the list scrolls inside it), not the
    // kit's scrolling column.
    Item {
        objectName: "serversArea"
        Layout.fillWidth: true
        Layout.preferredHeight: page.scroller.height - 48

        StatusPanel {
            objectName: "noAccountPanel"
            anchors.fill: parent
            visible: !screenState.hasAccount
            icon: "qrc:/qt/qml/Zelmor/Core/icons/server_rack.svg"
            title: Copy.tr("ابتدا یک اکانت انتخاب کنید", "Choose an account first")
            body: Copy.tr("سرورهای قابل استفاده برای اکانت شما نمایش داده میشوند.",
                          "Your available servers depend on the selected account.")
            actionLabel: Copy.tr("اکانتهای من", "My accounts")
            action: function() { page.router.go("/accounts") }
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 10
            visible: screenState.hasAccount

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: Copy.tr("سرورها", "Servers")
                    color: ZelmorTheme.text
                    font.pixelSize: 24
                    font.bold: true
                }
                ToolButton {
                    id: refreshButton
                    objectName: "refreshButton"
                    FocusRing { target: refreshButton; visible: refreshButton.visualFocus }
                    enabled: !screenState.refreshing
                    Accessible.name: Copy.tr("بهروزرسانی سرورها", "Refresh servers")
                    ToolTip.visible: hovered
                    ToolTip.text: Accessible.name
                    contentItem: Item { implicitWidth: 24; implicitHeight: 24; AppIcon { anchors.centerIn: parent; name: "refresh"; size: 22; color: ZelmorTheme.text } }
                    onClicked: screenState.refresh()
                }
                ToolButton {
                    id: measureButton
                    objectName: "measureButton"
                    FocusRing { target: measureButton; visible: measureButton.visualFocus }
                    enabled: !screenState.measuring && !page.probing
                    opacity: enabled ? 1 : 0.4
                    Accessible.name: Copy.tr("آزمون اتصال واقعی سرورها", "Measure latency")
                    ToolTip.visible: hovered
                    ToolTip.text: Accessible.name
                    contentItem: Item { implicitWidth: 24; implicitHeight: 24; AppIcon { anchors.centerIn: parent; name: "gauge"; size: 22; color: ZelmorTheme.cyan } }
                    onClicked: screenState.measure()
                }
            }

            ZelmorButton {
                objectName: "accountButton"
                filled: false
                text: screenState.accountTitle
                Accessible.name: text
                icon.source: "qrc:/qt/qml/Zelmor/Core/icons/account.svg"
                icon.color: ZelmorTheme.lightAccent
                icon.width: 18
                icon.height: 18
                onClicked: page.router.go("/accounts")
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                TextField {
                    id: search
                    objectName: "searchField"
                    Layout.fillWidth: true
                    placeholderText: Copy.tr("جستوجوی کشور یا شهر", "Search country or city")
                    Accessible.name: placeholderText
                    // Room for the search icon at the start edge, the right one in Persian.
                    leftPadding: page.LayoutMirroring.enabled ? 12 : 40
                    rightPadding: page.LayoutMirroring.enabled ? 40 : 12
                    onTextChanged: screenState.query = text
                    AppIcon { x: page.LayoutMirroring.enabled ? parent.width - 32 : 10; anchors.verticalCenter: parent.verticalCenter; name: "search"; size: 20; color: ZelmorTheme.muted }
                }
                ComboBox {
                    id: sortBox
                    objectName: "sortBox"
                    Layout.preferredWidth: 200
                    model: [Copy.tr("ترتیب ارائهدهنده", "Provider order"), Copy.tr("نام سرور", "Server name"),
                            Copy.tr("کشور", "Country"), Copy.tr("کمترین پینگ", "Lowest latency")]
                    currentIndex: screenState.sort
                    Accessible.name: currentText
                    onActivated: (index) => screenState.sort = index
                }
            }

            Flickable {
                Layout.fillWidth: true
                Layout.preferredHeight: chips.implicitHeight
                contentWidth: chips.implicitWidth
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Row {
                    id: chips
                    spacing: 8
                    Repeater {
                        model: [
                            { key: "all", fa: "همه", en: "All", on: true },
                            { key: "gaming", fa: "گیمینگ", en: "Gaming", on: App.remoteConfig.enabled("gaming") },
                            { key: "streaming", fa: "استریم", en: "Streaming", on: App.remoteConfig.enabled("streaming") },
                            { key: "favorites", fa: "محبوب", en: "Favorites", on: true }
                        ]
                        delegate: Chip {
                            required property var modelData
                            objectName: "chip:" + modelData.key
                            label: Copy.tr(modelData.fa, modelData.en)
                            selected: screenState.category === modelData.key
                            enabled: modelData.on
                            onActivated: screenState.category = modelData.key
                        }
                    }
                }
            }

            ProgressBar {
                objectName: "refreshProgress"
                Layout.fillWidth: true
                visible: screenState.refreshing
                indeterminate: true
                implicitHeight: 2
            }

            ProbeProgress {
                objectName: "probeProgress"
                Layout.fillWidth: true
                visible: (screenState.measuring || page.probing) && shown
                measured: screenState.measured
                total: screenState.total
                confirming: Servers.probes.confirming
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                BusyIndicator {
                    anchors.centerIn: parent
                    running: visible
                    visible: page.serversHolder.loading && !page.serversHolder.hasValue
                }

                StatusPanel {
                    objectName: "serversErrorPanel"
                    anchors.fill: parent
                    visible: page.serversHolder.failed && !page.serversHolder.loading
                    icon: "qrc:/qt/qml/Zelmor/Core/icons/cloud_off.svg"
                    title: Copy.tr("دریافت سرورها انجام نشد", "Could not load servers")
                    // Chosen again when the language changes.
                    body: page.serversHolder.failed && App.locale.language.length > 0
                          ? page.feedback.safeMessage(page.serversHolder.error) : ""
                    action: function() { page.serversHolder.reload() }
                }

                StatusPanel {
                    objectName: "emptyPanel"
                    anchors.fill: parent
                    visible: page.serversHolder.hasValue && !page.serversHolder.failed && screenState.rows.length === 0
                    icon: "qrc:/qt/qml/Zelmor/Core/icons/globe_search.svg"
                    title: Copy.tr("سروری پیدا نشد", "No servers found")
                    body: Copy.tr(screenState.hideFailed
                        ? "سرورهای ناموفق پنهان شدهاند. آزمون اتصال را دوباره اجرا کنید یا دسته را تغییر دهید."
                        : "دسته دیگری را انتخاب کنید یا فهرست را بهروزرسانی کنید.",
                        "Choose another category or refresh the list.")
                }

                ListView {
                    id: list
                    objectName: "serverList"
                    anchors.fill: parent
                    visible: screenState.rows.length > 0 && !(page.serversHolder.failed && !page.serversHolder.loading)
                    clip: true
                    spacing: 7
                    model: screenState.rows
                    keyNavigationEnabled: true
                    activeFocusOnTab: true
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ServerRow {
                        required property var modelData
                        width: list.width
                        server: modelData
                        onPicked: screenState.pick(modelData.id)
                        onFavoriteToggled: Servers.favorites.toggle(modelData.id)
                    }
                }
            }
        }
    }
}
