import QtQuick
import QtTest
import Zelmor.Core
import Zelmor.SmartConnect
import ZelmorTest

// The smart connect screen over the app's holders: the measuring and candidate states with
// their progress, cancel, success, and a failure shown in the current language.
TestCase {
    id: testCase
    name: "SmartConnectScreen"
    when: windowShown
    visible: true
    width: 900
    height: 900

    Component {
        id: fakeRouter
        QtObject {
            property string path: "/smart"
            property int depth: 2
            property var calls: []
            function go(location) { calls.push("go " + location) }
            function push(location) { calls.push("push " + location) }
            function pop() { calls.push("pop"); return true }
        }
    }
    Component { id: screen; SmartConnectPage { width: 760; height: 860 } }

    property var router: null

    function init() {
        App.locale.select("en")
        Fakes.setConfig(false, true)
        Fakes.setProbes([], 1000)
        Fakes.holdConnect(false)
        App.connection.disconnectVpn()
        tryCompare(App.vpnStatus, "phase", "disconnected", 5000)
        tryCompare(App.connection, "loading", false, 5000)
        App.accountSelection.select(Fakes.accountId(0))
        router = createTemporaryObject(fakeRouter, testCase)
    }

    function cleanup() {
        Fakes.refuseStarts(false)
        Fakes.releaseProbes()
        Fakes.holdConnect(false)
    }

    function test_measuring_then_candidates_then_cancel() {
        // Only node 2 of the first run answers and the second run waits: smart connect needs
        // three reachable servers, so it stays measuring at 5 of 8.
        Fakes.setProbes([0, 1, 3, 4], 5)
        Fakes.holdConnect(true)
        const page = createTemporaryObject(screen, testCase, { router: router })
        const button = findChild(page, "smartStartButton")
        mouseClick(button)
        tryCompare(button, "text", "Checking servers…", 5000)
        verify(!button.enabled)
        const status = findChild(page, "smartStatusLine")
        compare(status.text, "Measuring server latency…")
        const progress = findChild(page, "smartProbeProgress")
        tryCompare(progress, "visible", true, 5000)
        tryCompare(findChild(progress, "probeProgressText"), "text", "Connection test: 5 / 8 servers · 62%", 5000)

        // The rest answer: candidates are tried, the first start is held.
        Fakes.releaseProbes()
        tryVerify(function() { return /^Checking internet access \d+ \/ \d+$/.test(status.text) }, 10000)
        verify(/ 1 \/ \d+$/.test(status.text), status.text)
        App.locale.select("fa")
        verify(status.text.indexOf("بررسی دسترسی اینترنت ") === 0)
        App.locale.select("en")

        mouseClick(findChild(page, "smartCancelButton"))
        tryCompare(App.connection, "loading", false, 5000)
        tryCompare(button, "enabled", true)
        compare(button.text, "Find a suitable server and connect")
        verify(!findChild(page, "smartProgress").visible)
        verify(Fakes.events.indexOf("stop") >= 0)
        compare(App.vpnStatus.phase, "disconnected")
    }

    function test_success_goes_home_connected() {
        const page = createTemporaryObject(screen, testCase, { router: router })
        mouseClick(findChild(page, "smartStartButton"))
        tryCompare(router, "calls", ["go /"], 10000)
        compare(App.vpnStatus.phase, "connected")
    }

    // Every server refuses the tunnel: the failure shows in the bar, the screen stays and can
    // start again.
    function test_failure_shows_the_error_in_the_current_language() {
        Fakes.refuseStarts(true)
        // The other account, so that its measurements leave the first account's unmeasured.
        App.accountSelection.select(Fakes.accountId(1))
        const page = createTemporaryObject(screen, testCase, { router: router })
        const serial = App.feedback.serial
        mouseClick(findChild(page, "smartStartButton"))
        tryVerify(function() { return App.feedback.serial > serial }, 30000)
        verify(!App.feedback.success)
        const english = App.feedback.message
        verify(english.length > 0)
        compare(router.calls, [])
        verify(findChild(page, "smartStartButton").enabled)
        // The message on screen follows a language switch.
        App.locale.select("fa")
        verify(App.feedback.message !== english)
        verify(/[\u0600-\u06FF]/.test(App.feedback.message))
        App.locale.select("en")
        compare(App.feedback.message, english)
    }
}
