import QtQuick
import QtTest
import Zelmor
import Zelmor.Core
import Zelmor.Servers
import ZelmorTest

// The servers screen over the app's holders with two stored subscriptions: search, order,
// hide-failed, the measurement line and picking a server while connected.
TestCase {
    id: testCase
    name: "ServersScreen"
    when: windowShown
    visible: true
    width: 1000
    height: 900

    Component {
        id: fakeRouter
        QtObject {
            property string path: "/servers"
            property int depth: 1
            property var calls: []
            function go(location) { calls.push("go " + location) }
            function push(location) { calls.push("push " + location) }
            function pop() { calls.push("pop"); return true }
        }
    }
    Component { id: screen; ServersPage { width: 900; height: 860 } }

    property var router: null

    function init() {
        App.locale.select("en")
        Fakes.setConfig(false, true)
        Fakes.setProbes([], 1000)
        App.connection.disconnectVpn()
        tryCompare(App.vpnStatus, "phase", "disconnected", 5000)
        App.accountSelection.select(Fakes.accountId(0))
        router = createTemporaryObject(fakeRouter, testCase)
    }

    function open() {
        const page = createTemporaryObject(screen, testCase, { router: router })
        tryCompare(page.serversState, "hasAccount", true, 5000)
        tryVerify(function() { return page.serversState.rows.length === 8 }, 5000)
        return page
    }

    function rowAt(page, index) {
        const list = findChild(page, "serverList")
        tryVerify(function() { list.forceLayout(); return list.itemAtIndex(index) !== null }, 5000)
        return list.itemAtIndex(index)
    }

    function names(page) {
        return page.serversState.rows.map(function(row) { return row.name })
    }

    function typeSearch(page, text) {
        const field = findChild(page, "searchField")
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (let i = 0; i < text.length; ++i) keyClick(text[i])
    }

    function test_search_finds_by_name_not_by_label() {
        const page = open()
        compare(page.serversState.accountTitle, "Home plan")
        // The service labels node 1 "Dutch coast": the row shows it, the search ignores it.
        tryVerify(function() { return page.serversState.rows[1].location === "Dutch coast" }, 5000)
        const amsterdam = page.serversState.rows[1]
        typeSearch(page, "AMST")
        compare(page.serversState.query, "amst")
        compare(names(page), [amsterdam.name])
        typeSearch(page, "dutch")
        compare(page.serversState.rows.length, 0)
        const empty = findChild(page, "emptyPanel")
        tryCompare(empty, "visible", true)
        compare(empty.body, "Choose another category or refresh the list.")
        typeSearch(page, "")
        compare(page.serversState.rows.length, 8)
    }

    function test_order_by_country_and_name() {
        const page = open()
        const box = findChild(page, "sortBox")
        compare(box.currentText, "Provider order")
        page.serversState.sort = 2
        compare(page.serversState.rows.map(function(row) { return row.country }),
                ["DE", "DE", "FR", "GB", "JP", "NL", "SE", "US"])
        compare(box.currentText, "Country")
        // By name: the flag leads the name, so Berlin comes before Frankfurt under the same flag.
        page.serversState.sort = 1
        compare(names(page).map(function(name) { return name.substring(name.indexOf(" ") + 1) }),
                ["Berlin", "Frankfurt 1", "Paris", "London", "Tokyo", "Amsterdam", "Stockholm", "New York"])
    }

    function test_measure_shows_progress_then_hides_failed_servers() {
        // Nodes 2 and 5 never answer; runs that hold a node from 5 on wait for the release.
        Fakes.setProbes([2, 5], 5)
        const page = open()
        const measure = findChild(page, "measureButton")
        verify(measure.enabled)
        mouseClick(measure)
        // The first run (nodes 0 to 4) answered, the second waits: 5 of 8.
        tryCompare(page.serversState, "measured", 5, 5000)
        compare(page.serversState.total, 8)
        const progress = findChild(page, "probeProgress")
        tryCompare(progress, "visible", true)
        compare(findChild(progress, "probeProgressText").text, "Connection test: 5 / 8 servers · 62%")
        verify(!measure.enabled)
        App.locale.select("fa")
        compare(findChild(progress, "probeProgressText").text, "آزمون اتصال: 5 از 8 سرور · 62٪")
        App.locale.select("en")
        Fakes.releaseProbes()
        tryCompare(page.serversState, "measuring", false, 10000)
        tryCompare(progress, "visible", false)
        compare(page.serversState.measured, 8)
        verify(measure.enabled)
        compare(page.serversState.rows[0].latencyText, "40 ms")
        verify(page.serversState.rows[0].lit)
        compare(page.serversState.rows[2].latencyText, "—")
        verify(!page.serversState.rows[2].lit)
        // Lowest latency first; servers that did not answer last, in provider order.
        page.serversState.sort = 3
        compare(page.serversState.rows.map(function(row) { return row.id }),
                [0, 1, 3, 4, 6, 7, 2, 5].map(function(i) { return Fakes.serverId(i) }))
        page.serversState.sort = 0

        // The service asks to hide failed servers: 2 and 5 go, the rest stay.
        Fakes.setConfig(true, true)
        tryCompare(page.serversState, "hideFailed", true, 5000)
        compare(page.serversState.rows.length, 6)
        verify(names(page).indexOf(page.serversState.rows[1].name) >= 0)
        compare(page.serversState.rows.filter(function(row) { return !row.lit }).length, 0)
        // The empty panel's Persian body then says why servers are missing.
        typeSearch(page, "paris")
        App.locale.select("fa")
        const empty = findChild(page, "emptyPanel")
        tryCompare(empty, "visible", true)
        compare(empty.body, "سرورهای ناموفق پنهان شدهاند. آزمون اتصال را دوباره اجرا کنید یا دسته را تغییر دهید.")
    }

    function test_pick_while_connected_disconnects_then_goes_home() {
        const page = open()
        App.serverSelection.choose(Fakes.serverId(0))
        App.connection.connectVpn(false)
        tryCompare(App.vpnStatus, "phase", "connected", 10000)
        tryVerify(function() { return page.serversState.rows[0].connected }, 5000)
        Fakes.clearEvents()
        const row = rowAt(page, 3)
        mouseClick(row)
        tryCompare(router, "calls", ["go /"], 5000)
        compare(Fakes.events, ["stop"])
        compare(App.vpnStatus.phase, "disconnected")
        compare(App.selectedServer.serverId, Fakes.serverId(3))
    }

    function test_rows_take_keyboard_focus_and_enter_picks() {
        const page = open()
        const row = rowAt(page, 2)
        row.forceActiveFocus()
        verify(row.Accessible.name.length > 0)
        keyClick(Qt.Key_Return)
        tryCompare(router, "calls", ["go /"], 5000)
        compare(App.selectedServer.serverId, Fakes.serverId(2))
    }
}
