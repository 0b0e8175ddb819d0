import QtQuick
import QtTest
import Zelmor.Core
import Zelmor.Accounts
import Zelmor.Subscriptions

// The account details screen over the app graph's real subscriptions (a pasted profile stored in
// a temporary secure store); the router is the seam a test replaces.
TestCase {
    id: testCase
    name: "AccountDetailsPage"
    when: windowShown
    visible: true
    width: 900
    height: 1400

    readonly property string reality: "vless://0a1b2c3d-1111-2222-3333-444455556666@203.0.113.7:443?security=reality&sni=a.test&pbk=AbCdEf&type=tcp#DE%201"

    Component {
        id: fakeRouter
        QtObject {
            property var calls: []
            property bool canGoBack: false
            function go(location) { calls.push("go " + location) }
            function push(location) { calls.push("push " + location) }
            function back() { calls.push("back") }
        }
    }
    Component { id: detailsComponent; AccountDetailsPage { width: testCase.width; height: testCase.height } }
    Component { id: adder; SubscriptionsState { subscriptions: Subscriptions.subscriptions } }

    property string storedId: ""

    function initTestCase() {
        const state = createTemporaryObject(adder, testCase)
        tryVerify(function() { return Subscriptions.subscriptions.hasValue }, 5000)
        state.link = reality
        state.name = "Home line"
        state.add()
        tryCompare(state, "busy", false, 5000)
        tryVerify(function() { return state.cards.length === 1 }, 5000)
        storedId = state.cards[0].id
    }

    // Leaves the shared temporary device as it was found, for the other test files.
    function cleanupTestCase() {
        const state = createTemporaryObject(adder, testCase)
        state.remove(storedId)
        tryVerify(function() { return state.cards.length === 0 }, 5000)
    }

    function init() {
        App.locale.select("en")
    }

    function test_unknown_id_is_unavailable_and_retry_looks_again() {
        const page = createTemporaryObject(detailsComponent, testCase,
                                           { accountId: "local_000000000000000000000000", router: createTemporaryObject(fakeRouter, testCase) })
        const panel = findChild(page, "unavailablePanel")
        tryCompare(panel, "visible", true, 5000)
        compare(panel.title, "Account unavailable")
        compare(panel.body, "Retry to retrieve account details.")
        verify(!findChild(page, "detailsColumn").visible)
        // Looking again finds the stored subscription once the page asks for its id.
        page.accountId = storedId
        page.detailsState.retry()
        tryCompare(panel, "visible", false, 5000)
        verify(findChild(page, "detailsColumn").visible)
        App.locale.select("fa")
        page.accountId = "local_000000000000000000000000"
        tryCompare(panel, "title", "اکانت در دسترس نیست", 5000)
    }

    function test_local_subscription() {
        const router = createTemporaryObject(fakeRouter, testCase)
        const page = createTemporaryObject(detailsComponent, testCase, { accountId: storedId, router: router })
        tryCompare(findChild(page, "detailsColumn"), "visible", true, 5000)
        compare(findChild(page, "accountTitle").text, "Home line")
        compare(findChild(page, "accountUsername").text, "No username")
        compare(findChild(page, "accountId").text, storedId)
        compare(findChild(findChild(page, "sourceMetric"), "metricValue").text, "Link / QR")
        compare(findChild(findChild(page, "statusPill"), "pillText").text, "Active")
        // Local subscriptions are not renewed at the service; pasted ones cannot be refreshed.
        verify(!findChild(page, "renewButton").enabled)
        verify(!findChild(page, "refreshUsageButton").enabled)
        verify(findChild(page, "selectButton").enabled)
        // No announced figures: no percentage, and the explanation instead of totals.
        compare(findChild(page, "usagePercent").text, "—")
        verify(findChild(page, "usageExplanation").visible)
        compare(findChild(findChild(page, "date:termEnds"), "dateValue").text, "\u2066—\u2069")

        mouseClick(findChild(page, "moreButton"))
        const sheet = findChild(page, "infoSheet")
        tryCompare(sheet, "opened", true, 5000)
        compare(findChild(sheet, "reservationLine").text, "Renewal reservation: None")
        verify(!findChild(sheet, "monthlyFairLine").visible)
        sheet.close()
        tryCompare(sheet, "visible", false, 5000)

        mouseClick(findChild(page, "manageButton"))
        compare(router.calls, ["push /subscriptions"])
        App.accountSelection.select("someone-else")
        mouseClick(findChild(page, "selectButton"))
        tryCompare(router, "calls", ["push /subscriptions", "go /servers"], 5000)
        tryCompare(App.selectedAccount, "accountId", storedId, 5000)
        tryCompare(findChild(page, "selectionPill"), "visible", true, 5000)
        compare(findChild(findChild(page, "selectionPill"), "pillText").text, "Selected")

        App.locale.select("fa")
        compare(findChild(findChild(page, "sourceMetric"), "metricValue").text, "لینک / QR")
        compare(findChild(page, "accountUsername").text, "بدون نام کاربری")
    }
}
