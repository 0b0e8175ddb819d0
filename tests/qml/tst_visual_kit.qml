import QtQuick
import QtTest
import Zelmor

TestCase {
    id: testCase
    name: "VisualKit"
    when: windowShown
    visible: true
    width: 500
    height: 500

    Component { id: strip; MetricStrip {} }
    Component { id: bars; SignalBars {} }
    Component { id: card; ZelmorCard { width: 100; height: 60 } }

    function test_metric_strip_data() {
        return [
            { tag: "400 wide", width: 400, scale: 1.0, tileWidth: 126.667, columns: 3 },
            { tag: "250 wide", width: 250, scale: 1.0, tileWidth: 250, columns: 1 },
            { tag: "text scale 1.6", width: 400, scale: 1.6, tileWidth: 400, columns: 1 }
        ]
    }

    function test_metric_strip(data) {
        const tiles = [{ label: "a", value: "1" }, { label: "b", value: "2" }, { label: "c", value: "3" }]
        const item = createTemporaryObject(strip, testCase, { width: data.width, textScale: data.scale, tiles: tiles })
        compare(item.columns, data.columns)
        fuzzyCompare(item.tileWidth, data.tileWidth, 0.01)
    }

    function test_signal_bars_data() {
        return [
            { tag: "lit", lit: true, colour: "#00EAAE" },
            { tag: "unlit", lit: false, colour: Qt.rgba(0xAD / 255, 0xBF / 255, 0xCE / 255, 0.35) }
        ]
    }

    function test_signal_bars(data) {
        const item = createTemporaryObject(bars, testCase, { lit: data.lit })
        compare(item.children.length >= 3, true)
        const heights = []
        for (let i = 0; i < item.children.length; ++i) {
            const bar = item.children[i]
            if (bar.width !== 4) continue
            heights.push(bar.height)
            verify(Qt.colorEqual(bar.color, data.colour))
            compare(bar.y + bar.height, item.height)
        }
        compare(heights.join(","), "8,13,18")
    }

    function test_card_tap_only_with_action() {
        let taps = 0
        const inert = createTemporaryObject(card, testCase)
        mouseClick(inert)
        compare(taps, 0)
        compare(findChild(inert, "cardTapArea").enabled, false)
        const live = createTemporaryObject(card, testCase, { action: function() { taps += 1 } })
        mouseClick(live)
        compare(taps, 1)
    }

    function test_card_border() {
        const plain = createTemporaryObject(card, testCase)
        const lit = createTemporaryObject(card, testCase, { highlighted: true })
        compare(findChild(plain, "cardBackground").border.width, 1)
        compare(findChild(lit, "cardBackground").border.width, 1.5)
        verify(Qt.colorEqual(findChild(lit, "cardBackground").border.color, "#00E4E0"))
        compare(findChild(lit, "cardBackground").radius, 19)
    }

    function test_duration_label() {
        compare(Format.durationLabel(0), "00:00:00")
        compare(Format.durationLabel((3600 + 120 + 3) * 1000), "01:02:03")
        compare(Format.durationLabel(100 * 3600 * 1000), "100:00:00")
    }

    function test_safe_error_generic_text_in_language() {
        App.locale.select("en")
        App.feedback.showSafeError(undefined)
        compare(App.feedback.message, "Could not complete. Check your connection and try again.")
        App.locale.select("fa")
        App.feedback.showSafeError(null)
        compare(App.feedback.message, "انجام نشد. اتصال اینترنت را بررسی و دوباره تلاش کنید.")
    }

    function test_copy_follows_language() {
        App.locale.select("en")
        compare(Copy.tr("الف", "A"), "A")
        App.locale.select("fa")
        compare(Copy.tr("الف", "A"), "الف")
    }

    Component { id: label; Text { text: Copy.tr("خانه", "Home") } }

    // Texts chosen with tr change at once when the language changes.
    function test_texts_switch_live() {
        const item = createTemporaryObject(label, testCase)
        compare(item.text, "خانه")
        App.locale.select("en")
        compare(item.text, "Home")
        App.locale.select("fa")
        compare(item.text, "خانه")
    }
}
