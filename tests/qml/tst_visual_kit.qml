import QtQuick
import QtTest
import Zelmor
import Zelmor.Core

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

    Component { id: statusPanel; StatusPanel { width: 400; height: 300 } }
    Component { id: errorPage; RouteErrorPage { width: 400; height: 300 } }
    Component { id: kitButton; ZelmorButton {} }
    Component { id: metricsComponent; TextMetrics {} }

    // A filled button shows the theme's fill, wherever it sits (the status panel's action and the
    // error page's way home drew flat grey before).
    function test_filled_buttons_draw_the_theme_fill_data() {
        return [
            { tag: "status panel action", component: statusPanel, name: "statusAction",
              properties: { title: "t", body: "b", action: function() {} } },
            { tag: "error page", component: errorPage, name: "backHomeButton", properties: {} }
        ]
    }

    function test_filled_buttons_draw_the_theme_fill(data) {
        const holder = createTemporaryObject(data.component, testCase, data.properties)
        const button = findChild(holder, data.name)
        verify(button !== null)
        waitForRendering(button)
        const background = findChild(button, "buttonBackground")
        verify(background !== null && background.width > 0)
        // Inside the rounded shape, clear of the label. Qt 6.4's grabImage(item) crops the window
        // at the item's position in its parent, not in the window, so the window is grabbed and
        // read where the background is.
        const at = background.mapToItem(testCase, background.width / 2, 4)
        const pixel = grabImage(testCase).pixel(Math.round(at.x), Math.round(at.y))
        const fill = ZelmorTheme.primary
        const near = (a, b) => Math.abs(a - b) < 0.02
        verify(near(pixel.r, fill.r) && near(pixel.g, fill.g) && near(pixel.b, fill.b),
               "fill " + pixel + " is not the theme's " + fill)
    }

    // Labels show as written: the label is laid out at the width of the text in mixed case, not
    // of the style's capitals.
    function test_button_label_shows_as_written() {
        const button = createTemporaryObject(kitButton, testCase, { text: "Continue in Telegram" })
        waitForRendering(button)
        const metrics = createTemporaryObject(metricsComponent, testCase)
        metrics.font = button.font
        metrics.text = button.text
        metrics.font.capitalization = Font.AllUppercase
        const capitals = metrics.advanceWidth
        metrics.font.capitalization = Font.MixedCase
        const written = metrics.advanceWidth
        verify(capitals > written + 2, "the case must change the width for this check to see it")
        fuzzyCompare(button.contentItem.implicitWidth, written, 1.5)
    }
}
