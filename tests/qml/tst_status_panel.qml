import QtQuick
import QtTest
import Zelmor
import Zelmor.Core

TestCase {
    id: testCase
    name: "StatusPanel"
    when: windowShown
    visible: true
    width: 400
    height: 400

    Component { id: panel; StatusPanel { width: 400; height: 400 } }

    function cleanup() { App.locale.select("fa") }

    function test_without_action_no_button() {
        const item = createTemporaryObject(panel, testCase, { title: "t", body: "b" })
        waitForRendering(item)
        compare(findChild(item, "statusAction"), null)
        compare(findChild(item, "statusTitle").text, "t")
    }

    function test_button_label_data() {
        return [
            { tag: "default fa", language: "fa", label: "", expected: "تلاش دوباره" },
            { tag: "default en", language: "en", label: "", expected: "Try again" },
            { tag: "given", language: "en", label: "Open", expected: "Open" }
        ]
    }

    function test_button_label(data) {
        App.locale.select(data.language)
        let pressed = 0
        const item = createTemporaryObject(panel, testCase, {
            title: "t", body: "b", actionLabel: data.label, action: function() { pressed += 1 }
        })
        const button = findChild(item, "statusAction")
        verify(button !== null)
        compare(button.text, data.expected)
        mouseClick(button)
        compare(pressed, 1)
    }
}
