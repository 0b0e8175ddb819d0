import QtQuick
import QtTest
import Zelmor
import Zelmor.Core

TestCase {
    id: testCase
    name: "ConnectControl"
    when: windowShown
    visible: true
    width: 400
    height: 400

    Component { id: control; ConnectControl { width: 280; height: 280 } }

    // Stand-ins for the VPN state and the connection controller, as ConnectionButton reads them.
    Component { id: fakeVpnState; QtObject { property string phase: ""; property real elapsedMs: 0 } }
    Component { id: fakeConnection; QtObject { property bool loading: false } }
    Component { id: button; ConnectionButton { width: 280; height: 280 } }

    function init() {
        App.locale.select("en")
    }

    function labelOf(item) {
        return findChild(item, "connectLabel").text
    }

    function test_text_by_phase_data() {
        return [
            { tag: "disconnected", phase: "disconnected", busy: false, en: "Connect", fa: "اتصال" },
            { tag: "error", phase: "error", busy: false, en: "Connect", fa: "اتصال" },
            { tag: "preparing", phase: "preparing", busy: false, en: "Connecting", fa: "در حال اتصال" },
            { tag: "connecting", phase: "connecting", busy: false, en: "Connecting", fa: "در حال اتصال" },
            { tag: "reconnecting", phase: "reconnecting", busy: false, en: "Connecting", fa: "در حال اتصال" },
            { tag: "disconnecting", phase: "disconnecting", busy: false, en: "Connecting", fa: "در حال اتصال" },
            { tag: "busy while disconnected", phase: "disconnected", busy: true, en: "Connecting", fa: "در حال اتصال" },
            { tag: "connected and checking", phase: "connected", busy: true, en: "Verifying", fa: "بررسی اتصال" },
            { tag: "connected", phase: "connected", busy: false, en: "Disconnect", fa: "قطع اتصال" }
        ]
    }

    // Created straight in its state: no earlier inputs, so no confirmation flash.
    function test_text_by_phase(data) {
        const item = createTemporaryObject(control, testCase, { phase: data.phase, busyFlag: data.busy })
        compare(labelOf(item), data.en)
        compare(item.Accessible.name, data.en)
        App.locale.select("fa")
        compare(labelOf(item), data.fa)
        compare(item.Accessible.name, data.fa)
    }

    function test_detail_line_by_state() {
        const item = createTemporaryObject(control, testCase, { phase: "disconnected" })
        const detail = findChild(item, "connectDetail")
        const bar = findChild(item, "connectProgress")
        compare(detail.text, "A better internet, one click away")
        verify(detail.visible)
        verify(!bar.visible)
        item.phase = "connecting"
        verify(bar.visible)
        verify(!detail.visible)
        item.phase = "connected"
        item.elapsedMs = (3600 + 62) * 1000
        verify(detail.visible)
        compare(detail.text, "01:01:02")
    }

    function test_verified_flashes_connected_for_two_seconds() {
        const item = createTemporaryObject(control, testCase, { phase: "connecting" })
        item.phase = "connected"
        item.busyFlag = true
        compare(labelOf(item), "Verifying")
        item.busyFlag = false
        compare(labelOf(item), "Connected")
        verify(findChild(item, "confirmationTimer").running)
        // A new snapshot that stays verified leaves the flash running.
        item.elapsedMs = 1000
        compare(labelOf(item), "Connected")
        tryCompare(item, "label", "Disconnect", 5000)
        compare(labelOf(item), "Disconnect")
    }

    function test_losing_verification_ends_the_flash() {
        const item = createTemporaryObject(control, testCase, { phase: "connecting" })
        item.phase = "connected"
        compare(labelOf(item), "Connected")
        item.phase = "disconnecting"
        verify(!item.confirming)
        verify(!findChild(item, "confirmationTimer").running)
        compare(labelOf(item), "Connecting")
        item.phase = "disconnected"
        compare(labelOf(item), "Connect")
    }

    function test_pulse_and_glow_follow_busy() {
        const item = createTemporaryObject(control, testCase, { phase: "disconnected" })
        compare(item.glowOpacity, 0.18)
        item.phase = "connecting"
        tryVerify(function() { return item.pulse > 0.2 }, 3000)
        fuzzyCompare(item.glowOpacity, 0.15 + 0.1 * item.pulse, 0.0001)
        item.phase = "connected"
        compare(item.pulse, 0)
        compare(item.glowOpacity, 0.18)
    }

    function test_every_press_runs_the_action() {
        let presses = 0
        const item = createTemporaryObject(control, testCase,
            { phase: "connecting", action: function() { presses += 1 } })
        mouseClick(item)
        compare(presses, 1)
        item.phase = "connected"
        item.forceActiveFocus()
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(presses, 3)
        item.phase = "error"
        keyClick(Qt.Key_Enter)
        compare(presses, 4)
    }

    function test_button_reads_the_holders() {
        const state = createTemporaryObject(fakeVpnState, testCase)
        const connection = createTemporaryObject(fakeConnection, testCase)
        const item = createTemporaryObject(button, testCase, { vpnState: state, connection: connection })
        // No snapshot yet: disconnected.
        compare(item.phase, "disconnected")
        compare(labelOf(item), "Connect")
        connection.loading = true
        compare(labelOf(item), "Connecting")
        state.phase = "connected"
        compare(labelOf(item), "Verifying")
        connection.loading = false
        compare(labelOf(item), "Connected")
    }
}
