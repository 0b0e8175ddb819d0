import QtQuick
import QtTest
import Zelmor
import Zelmor.Core

// What the two themes draw must stay readable, as WCAG contrast: a filled button's label against
// its fill, a status panel's icon against the page, the message bar's text on its colours.
TestCase {
    id: testCase
    name: "ThemeContrast"
    when: windowShown
    visible: true
    width: 420
    height: 420

    Component {
        id: page
        Rectangle {
            width: 400
            height: 400
            color: ZelmorTheme.background
        }
    }
    Component { id: button; ZelmorButton { text: "Continue in HalZelmor"; width: 240 } }
    Component { id: bar; MessageBar { width: 400 } }
    Component {
        id: panel
        StatusPanel {
            anchors.fill: parent
            icon: "qrc:/qt/qml/Zelmor/Core/icons/server_rack.svg"
            title: "Choose an account first"
        }
    }

    function themes_data() {
        return [ { tag: "dark", dark: true, primary: "#00E4E0" }, { tag: "light", dark: false, primary: "#006D77" } ]
    }

    function selectTheme(data) {
        ZelmorTheme.isDark = data.dark
        // The themed colours animate; wait for the end.
        tryVerify(function() { return Qt.colorEqual(ZelmorTheme.primary, data.primary) }, 2000)
        tryVerify(function() { return Qt.colorEqual(ZelmorTheme.background, ZelmorTheme.current.background) }, 2000)
    }

    function cleanup() { ZelmorTheme.isDark = true }

    function luminance(c) {
        function channel(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
    }
    function contrast(a, b) {
        const la = luminance(a)
        const lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }
    // The strongest contrast of any pixel in the box against `against`: the ink of a label or
    // an icon, whatever its anti-aliased edges.
    function strongest(image, x0, y0, x1, y1, against) {
        let best = 1
        for (let y = Math.floor(y0); y < y1; ++y) {
            for (let x = Math.floor(x0); x < x1; ++x) best = Math.max(best, contrast(image.pixel(x, y), against))
        }
        return best
    }

    function test_filled_button_label_data() { return themes_data() }

    function test_filled_button_label(data) {
        selectTheme(data)
        const back = createTemporaryObject(page, testCase)
        const item = createTemporaryObject(button, back, { x: 20, y: 20 })
        waitForRendering(item)
        const image = grabImage(item)
        const fill = image.pixel(8, Math.floor(item.height / 2))
        verify(contrast(fill, ZelmorTheme.primary) < 1.1, "the fill is the theme's primary colour")
        const label = item.contentItem
        const ratio = strongest(image, label.x, label.y, label.x + label.width, label.y + label.height, fill)
        verify(ratio >= 4.5, "label contrast " + ratio.toFixed(2))
    }

    function test_status_panel_icon_data() { return themes_data() }

    // The icon is tinted by a shader effect, which the test's software renderer does not draw:
    // its tint is measured instead of its pixels.
    function test_status_panel_icon(data) {
        selectTheme(data)
        const back = createTemporaryObject(page, testCase)
        const item = createTemporaryObject(panel, back)
        const icon = findChild(item, "statusIcon")
        verify(icon !== null)
        const ratio = contrast(icon.color, ZelmorTheme.background)
        verify(ratio >= 3, "icon contrast " + ratio.toFixed(2))
    }

    // The message bar's text on its green and red backgrounds.
    function test_message_bar_text_data() {
        return [ { tag: "success", success: true }, { tag: "failure", success: false } ]
    }

    function test_message_bar_text(data) {
        const back = createTemporaryObject(page, testCase)
        const item = createTemporaryObject(bar, back, { feedback: App.feedback })
        App.feedback.showTexts("انجام شد", "Subscription and servers updated.", data.success)
        tryVerify(function() { return item.height > 30 }, 2000)
        waitForRendering(item)
        const image = grabImage(item)
        const fill = image.pixel(12, Math.floor(item.height / 2))
        verify(contrast(fill, data.success ? ZelmorTheme.successBar : ZelmorTheme.failureBar) < 1.1, "bar colour")
        const label = findChild(item, "messageText")
        const at = label.mapToItem(item, 0, 0)
        const ratio = strongest(image, at.x, at.y, at.x + label.width, at.y + label.height, fill)
        verify(ratio >= 4.5, "text contrast " + ratio.toFixed(2))
    }
}
