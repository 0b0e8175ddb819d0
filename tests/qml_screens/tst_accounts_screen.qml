import QtQuick
import QtTest
import Zelmor
import Zelmor.Core
import ZelmorTest

// The accounts screen over the app's holders with two stored subscriptions: filters, and
// choosing another account while connected.
TestCase {
    id: testCase
    name: "AccountsScreen"
    when: windowShown
    visible: true
    width: 1000
    height: 800
    // As the window's root does.
    LayoutMirroring.enabled: App.locale.rightToLeft
    LayoutMirroring.childrenInherit: true

    Component {
        id: fakeRouter
        QtObject {
            property string path: "/accounts"
            property int depth: 1
            property var calls: []
            function go(location) { calls.push("go " + location) }
            function push(location) { calls.push("push " + location) }
            function pop() { calls.push("pop"); return true }
        }
    }
    Component { id: screen; DesktopAccounts { width: 900; height: 760 } }

    property var router: null

    function init() {
        App.locale.select("en")
        App.connection.disconnectVpn()
        tryCompare(App.vpnStatus, "phase", "disconnected", 5000)
        App.accountSelection.select(Fakes.accountId(0))
        router = createTemporaryObject(fakeRouter, testCase)
    }

    function open() {
        const page = createTemporaryObject(screen, testCase, { router: router })
        tryVerify(function() { return page.accountsState.cards.length === 2 }, 5000)
        return page
    }

    function card(page, index) {
        const list = findChild(page, "accountList")
        tryVerify(function() { list.forceLayout(); return list.itemAtIndex(index) !== null }, 5000)
        return list.itemAtIndex(index)
    }

    function test_filters_hide_accounts_without_that_mode() {
        const page = open()
        compare(page.accountsState.cards.map(function(c) { return c.title }), ["Home plan", "Travel plan"])
        // Imported subscriptions have no billing mode: only "All" shows them.
        mouseClick(findChild(page, "filter:quota"))
        compare(page.accountsState.cards.length, 0)
        tryCompare(findChild(page, "noAccountsPanel"), "visible", true)
        verify(!findChild(page, "accountList").visible)
        mouseClick(findChild(page, "filter:all"))
        compare(page.accountsState.cards.length, 2)
        tryCompare(findChild(page, "accountList"), "visible", true)
        verify(!findChild(page, "noAccountsPanel").visible)
    }

    function test_select_while_connected_disconnects_first_then_shows_servers() {
        const page = open()
        App.connection.connectVpn(false)
        tryCompare(App.vpnStatus, "phase", "connected", 10000)
        tryCompare(findChild(card(page, 0), "accountPillText"), "text", "Connected")
        compare(findChild(card(page, 1), "accountPillText").text, "Active")
        Fakes.clearEvents()
        const radio = findChild(card(page, 1), "selectRadio")
        verify(radio.enabled)
        mouseClick(radio)
        tryCompare(router, "calls", ["go /servers"], 5000)
        compare(Fakes.events, ["stop"])
        compare(App.vpnStatus.phase, "disconnected")
        compare(App.selectedAccount.accountId, Fakes.accountId(1))
        tryCompare(findChild(card(page, 1), "accountPillText"), "text", "Selected")
        verify(!page.accountsState.selecting)
    }

    function test_radio_by_keyboard_and_card_opens_details() {
        const page = open()
        const radio = findChild(card(page, 1), "selectRadio")
        radio.forceActiveFocus()
        keyClick(Qt.Key_Space)
        tryCompare(router, "calls", ["go /servers"], 5000)
        compare(App.selectedAccount.accountId, Fakes.accountId(1))
        mouseClick(findChild(card(page, 0), "manageButton"))
        compare(router.calls[1], "push /accounts/" + Fakes.accountId(0))
    }

    // Tab moves through the filters in reading order: to the left in Persian, to the right in
    // English.
    function test_tab_order_follows_reading_direction_data() {
        return [ { tag: "English", language: "en", step: 1 }, { tag: "Persian", language: "fa", step: -1 } ]
    }

    function test_tab_order_follows_reading_direction(data) {
        App.locale.select(data.language)
        const page = open()
        const keys = ["all", "unlimited", "quota", "live"]
        findChild(page, "filter:all").forceActiveFocus()
        for (let i = 1; i < keys.length; ++i) {
            const before = findChild(page, "filter:" + keys[i - 1])
            keyClick(Qt.Key_Tab)
            const now = findChild(page, "filter:" + keys[i])
            verify(now.activeFocus, keys[i])
            const dx = now.mapToItem(page, 0, 0).x - before.mapToItem(page, 0, 0).x
            compare(Math.sign(dx), data.step, keys[i])
        }
        keyClick(Qt.Key_Space)
        compare(page.accountsState.filter, "live")
    }
}
