import QtQuick
import QtTest
import Zelmor
import Zelmor.Core

TestCase {
    id: testCase
    name: "CountryBadge"
    when: windowShown
    visible: true
    width: 200
    height: 200

    Component { id: badge; CountryBadge {} }

    function test_flag_per_code_data() {
        return [
            { tag: "lower-case de", code: "de", flag: "DE" },
            { tag: "FR", code: "FR", flag: "FR" },
            { tag: "us", code: "us", flag: "US" },
            { tag: "gb", code: "gb", flag: "GB" },
            { tag: "tr", code: "tr", flag: "TR" },
            { tag: "nl", code: "nl", flag: "NL" },
            { tag: "it", code: "it", flag: "IT" },
            { tag: "se", code: "se", flag: "SE" },
            { tag: "jp", code: "jp", flag: "JP" },
            { tag: "Spain", code: "es", flag: "" },
            { tag: "no code", code: "", flag: "" }
        ]
    }

    function test_flag_per_code(data) {
        const item = createTemporaryObject(badge, testCase, { countryCode: data.code })
        compare(item.flag, data.flag)
        compare(item.Accessible.name, data.code.length > 0 ? data.code.toUpperCase() : "Server")
    }

    function test_sizes_data() {
        return [
            { tag: "round 36", round: true, size: 36, w: 36, h: 36 },
            { tag: "flat 48", round: false, size: 48, w: 48, h: 34.56 }
        ]
    }

    function test_sizes(data) {
        const item = createTemporaryObject(badge, testCase, { countryCode: "de", round: data.round, size: data.size })
        fuzzyCompare(item.width, data.w, 0.001)
        fuzzyCompare(item.height, data.h, 0.001)
    }

    // The drawn pixels: the German flag's bands, and the globe's dark blue for Spain.
    function test_pixels() {
        const de = createTemporaryObject(badge, testCase, { countryCode: "de", round: false, size: 120 })
        const es = createTemporaryObject(badge, testCase, { countryCode: "ES", round: false, size: 120, x: 130 })
        waitForRendering(de)
        const deImage = grabImage(de)
        verify(Qt.colorEqual(deImage.pixel(60, 10), "#070B0E"), "black band")
        verify(Qt.colorEqual(deImage.pixel(60, 43), "#DE2337"), "red band")
        verify(Qt.colorEqual(deImage.pixel(60, 76), "#FFD33D"), "gold band")
        const esImage = grabImage(es)
        verify(Qt.colorEqual(esImage.pixel(10, 10), "#123444"), "globe background")
    }
}
