import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core
import Zelmor.Accounts

// One local or bot-linked account: identity and state, usage, dates, and the actions to refresh
// usage, select it, renew it, manage accounts and read more.
ZelmorPage {
    id: page

    property string accountId
    property var router: App.router
    property var feedback: App.feedback
    property alias detailsState: details
    // The user's text scale; above 1.4 the tiles and the usage panel stack.
    property real textScale: 1.0
    readonly property var account: details.account
    readonly property bool isSelected: App.selectedAccount.accountId !== "" && App.selectedAccount.accountId === page.accountId

    title: Copy.tr("جزئیات اکانت", "Account details")

    DetailsState {
        id: details
        accountId: page.accountId
        context: Accounts
        selectedAccount: App.selectedAccount
        selection: App.accountSelection
        connection: App.connection
        accounts: App.accounts
        onUsageUpdated: page.feedback.showMessage(Copy.tr("مصرف بهروز شد", "Usage updated"), true)
        onShowServers: page.router.go("/servers")
        onActionFailed: (error) => page.feedback.showSafeError(error)
    }

    BusyIndicator {
        objectName: "detailsSpinner"
        visible: details.loading
        running: visible
        Layout.alignment: Qt.AlignHCenter
    }

    StatusPanel {
        objectName: "unavailablePanel"
        visible: details.failed
        Layout.fillWidth: true
        Layout.preferredHeight: 360
        icon: "qrc:/qt/qml/Zelmor/Core/icons/cloud_off.svg"
        title: Copy.tr("اکانت در دسترس نیست", "Account unavailable")
        body: Copy.tr("برای دریافت اطلاعات دوباره تلاش کنید.", "Retry to retrieve account details.")
        action: function() { details.retry() }
    }

    ColumnLayout {
        objectName: "detailsColumn"
        visible: !details.loading && !details.failed
        Layout.fillWidth: true
        spacing: 14

        // 1. Identity.
        ZelmorCard {
            Layout.fillWidth: true
            implicitHeight: identity.implicitHeight + 2 * padding
            ColumnLayout {
                id: identity
                width: parent.width
                spacing: 10
                RowLayout {
                    spacing: 14
                    AccountModeIcon { mode: page.account.modeKey || ""; size: 64 }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            objectName: "accountTitle"
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: page.account.title || ""
                            font.pixelSize: 18
                            font.weight: Font.ExtraBold
                            color: ZelmorTheme.text
                        }
                        Label {
                            objectName: "accountUsername"
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: page.account.username || Copy.tr("بدون نام کاربری", "No username")
                            color: ZelmorTheme.muted
                        }
                        RowLayout {
                            spacing: 4
                            Label {
                                objectName: "accountId"
                                Layout.fillWidth: true
                                elide: Text.ElideMiddle
                                text: page.account.id || ""
                                color: ZelmorTheme.primary
                                font.pixelSize: 12
                            }
                            ToolButton {
                                objectName: "copyIdButton"
                                Accessible.name: Copy.tr("کپی شناسه اکانت", "Copy account ID")
                                ToolTip.visible: hovered || visualFocus
                                ToolTip.text: Accessible.name
                                contentItem: Item {
                                    implicitWidth: 20
                                    implicitHeight: 20
                                    AppIcon { anchors.centerIn: parent; name: "copy"; size: 18; color: ZelmorTheme.primary }
                                }
                                onClicked: {
                                    clipboardHelper.text = page.account.id
                                    clipboardHelper.selectAll()
                                    clipboardHelper.copy()
                                    page.feedback.showMessage(Copy.tr("شناسه کپی شد", "Account ID copied"), true)
                                }
                            }
                        }
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    AccountPill {
                        objectName: "statusPill"
                        text: Copy.tr(page.account.statusFa || "", page.account.statusEn || "")
                        active: !!page.account.active
                    }
                    AccountPill {
                        objectName: "selectionPill"
                        visible: page.isSelected
                        readonly property bool connected: App.vpnStatus.phase === "connected"
                        text: connected ? Copy.tr("متصل", "Connected") : Copy.tr("انتخابشده", "Selected")
                        active: connected
                    }
                }
            }
        }

        // 2. Metrics.
        ZelmorCard {
            Layout.fillWidth: true
            implicitHeight: metrics.implicitHeight + 2 * padding
            GridLayout {
                id: metrics
                width: parent.width
                columns: page.textScale > 1.5 || width < 280 ? 1 : 3
                columnSpacing: 10
                rowSpacing: 16
                AccountMetric {
                    objectName: "sourceMetric"
                    Layout.fillWidth: true
                    icon: page.account.isLocal ? "qr" : "cloud"
                    label: Copy.tr("منبع اکانت", "Source")
                    value: page.account.isLocal ? Copy.tr("لینک / QR", "Link / QR") : Copy.tr("هالزلمور", "HalZelmor")
                }
                AccountMetric {
                    objectName: "serviceMetric"
                    Layout.fillWidth: true
                    icon: page.account.modeKey === "unlimited" ? "infinity"
                        : page.account.modeKey === "live" ? "lightning"
                        : page.account.modeKey === "quota" ? "bar_chart" : "server_rack"
                    label: Copy.tr("نوع سرویس", "Service")
                    value: Copy.tr(page.account.modeFa || "", page.account.modeEn || "")
                }
                AccountMetric {
                    objectName: "statusMetric"
                    Layout.fillWidth: true
                    icon: "info"
                    label: Copy.tr("وضعیت", "Status")
                    value: Copy.tr(page.account.statusFa || "", page.account.statusEn || "")
                }
            }
        }

        // 3. Usage.
        UsagePanel {
            objectName: "usagePanel"
            Layout.fillWidth: true
            account: page.account
            textScale: page.textScale
        }

        // 4. Validity and time.
        ZelmorCard {
            Layout.fillWidth: true
            implicitHeight: validity.implicitHeight + 2 * padding
            ColumnLayout {
                id: validity
                width: parent.width
                spacing: 8
                Label {
                    text: Copy.tr("اعتبار و زمان", "Validity and time")
                    font.weight: Font.Bold
                    color: ZelmorTheme.text
                }
                Repeater {
                    model: [
                        { key: "termEnds", fa: "پایان اشتراک", en: "Subscription ends", value: page.account.termEnds },
                        { key: "daysRemaining", fa: "روز باقیمانده", en: "Days remaining", value: page.account.daysRemaining },
                        { key: "cycleEnds", fa: "پایان دوره جاری", en: "Cycle ends", value: page.account.cycleEnds }
                    ]
                    delegate: RowLayout {
                        required property var modelData
                        objectName: "date:" + modelData.key
                        Layout.fillWidth: true
                        Label { Layout.fillWidth: true; text: Copy.tr(modelData.fa, modelData.en); color: ZelmorTheme.muted }
                        Label {
                            objectName: "dateValue"
                            text: "\u2066" + (modelData.value || "—") + "\u2069"
                            font.weight: Font.Bold
                            color: ZelmorTheme.text
                        }
                    }
                }
            }
        }

        // 5. Usage update.
        ZelmorCard {
            Layout.fillWidth: true
            implicitHeight: update.implicitHeight + 2 * padding
            ColumnLayout {
                id: update
                width: parent.width
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        Layout.fillWidth: true
                        text: Copy.tr("آخرین بهروزرسانی مصرف", "Last usage update")
                        color: ZelmorTheme.muted
                    }
                    Label {
                        objectName: "usageTime"
                        text: page.account.usageTime ? "\u2066" + page.account.usageTime + "\u2069"
                                                     : Copy.tr("زمان دریافت در دسترس نیست", "Update time unavailable")
                        font.weight: Font.Bold
                        color: ZelmorTheme.text
                    }
                }
                Label {
                    objectName: "staleNote"
                    visible: !!page.account.stale
                    text: Copy.tr("نیاز به تازهسازی", "Needs refresh")
                    color: "#CC943C"
                }
                ZelmorButton {
                    objectName: "refreshUsageButton"
                    Layout.fillWidth: true
                    filled: false
                    enabled: !details.busy && !!page.account.canRefresh
                    text: Copy.tr("بهروزرسانی مصرف", "Refresh usage")
                    onClicked: details.refreshUsage()
                }
                ProgressBar {
                    objectName: "detailsProgress"
                    visible: details.busy
                    indeterminate: true
                    Layout.fillWidth: true
                }
            }
        }

        // 6. Select.
        ZelmorButton {
            objectName: "selectButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            enabled: !details.busy && !!page.account.active
            text: Copy.tr("انتخاب و دیدن سرورها", "Select and view servers")
            onClicked: details.selectAndViewServers()
        }

        // 7. Action tiles.
        GridLayout {
            objectName: "actionTiles"
            Layout.fillWidth: true
            columns: page.textScale > 1.4 ? 1 : 3
            columnSpacing: 10
            rowSpacing: 10
            ZelmorButton {
                objectName: "renewButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                filled: false
                enabled: !details.busy && !page.account.isLocal && !!page.account.canRenew
                text: Copy.tr("تمدید در تلگرام", "Renew in Telegram")
                onClicked: details.renew()
            }
            ZelmorButton {
                objectName: "manageButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                filled: false
                text: Copy.tr("مدیریت اکانتها", "Manage accounts")
                onClicked: page.router.push(page.account.isLocal ? "/subscriptions" : "/bot")
            }
            ZelmorButton {
                objectName: "moreButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                filled: false
                text: Copy.tr("اطلاعات بیشتر", "More information")
                onClicked: sheet.open()
            }
        }

        // 8. Explanation.
        ZelmorCard {
            Layout.fillWidth: true
            implicitHeight: explanation.implicitHeight + 2 * padding
            RowLayout {
                id: explanation
                width: parent.width
                spacing: 10
                AppIcon { name: "info"; size: 22; color: ZelmorTheme.primary; Layout.alignment: Qt.AlignTop }
                Label {
                    objectName: "explanationText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Copy.tr(page.account.explanationFa || "", page.account.explanationEn || "")
                    color: ZelmorTheme.muted
                }
            }
        }
    }

    // Copies through a hidden field: Qt Quick has no clipboard type of its own.
    TextEdit {
        id: clipboardHelper
        visible: false
        Layout.preferredHeight: 0
    }

    Drawer {
        id: sheet
        objectName: "infoSheet"
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: parent ? parent.width : 0
        height: sheetColumn.implicitHeight + 48
        ColumnLayout {
            id: sheetColumn
            anchors.fill: parent
            anchors.margins: 24
            spacing: 10
            Label {
                text: Copy.tr("اطلاعات اکانت", "Account information")
                font.pixelSize: 18
                font.weight: Font.Bold
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: Copy.tr(page.account.explanationFa || "", page.account.explanationEn || "")
            }
            Label {
                objectName: "monthlyFairLine"
                visible: !!page.account.monthlyFair
                text: Copy.tr("مصرف منصفانه ماهانه", "Monthly fair use") + ": " + (page.account.monthlyFair || "")
            }
            Label {
                objectName: "termFairLine"
                visible: !!page.account.termFair
                text: Copy.tr("مصرف منصفانه کل دوره", "Term fair use") + ": " + (page.account.termFair || "")
            }
            Label {
                objectName: "reservationLine"
                text: Copy.tr("رزرو تمدید", "Renewal reservation") + ": "
                      + (page.account.hasReservation ? Copy.tr("ثبت شده", "Reserved") : Copy.tr("ندارد", "None"))
            }
            Label {
                visible: !!page.account.reservationStatus
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: page.account.reservationStatus || ""
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: Copy.tr("انتخاب اکانت به معنی اتصال نیست؛ اتصال را از صفحه خانه شروع کنید.",
                              "Selecting an account does not start the VPN. Connect from Home.")
            }
        }
    }
}
