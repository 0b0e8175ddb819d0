import QtQuick
import QtTest
import Zelmor.Core
import Zelmor.Servers

TestCase {
    id: testCase
    name: "ProbeProgress"
    when: windowShown
    visible: true
    width: 400
    height: 100

    Component { id: progress; ProbeProgress { width: 300 } }

    function test_line_data() {
        return [
            { tag: "5 of 20", measured: 5, total: 20, confirming: false, shown: true,
              en: "Connection test: 5 / 20 servers · 25%", fa: "آزمون اتصال: 5 از 20 سرور · 25٪" },
            { tag: "all answered", measured: 20, total: 20, confirming: false, shown: false },
            { tag: "nothing to measure", measured: 0, total: 0, confirming: false, shown: false },
            { tag: "2 of 3 rounds down", measured: 2, total: 3, confirming: false, shown: true,
              en: "Connection test: 2 / 3 servers · 66%", fa: "آزمون اتصال: 2 از 3 سرور · 66٪" },
            { tag: "confirming", measured: 20, total: 20, confirming: true, shown: true,
              en: "Rechecking servers that did not respond…", fa: "بررسی دوبارهٔ سرورهای بدون پاسخ…" }
        ]
    }

    function test_line(data) {
        App.locale.select("en")
        const item = createTemporaryObject(progress, testCase,
            { measured: data.measured, total: data.total, confirming: data.confirming })
        compare(item.visible, data.shown)
        if (!data.shown) return
        compare(findChild(item, "probeProgressText").text, data.en)
        compare(findChild(item, "probeProgressBar").visible, !data.confirming)
        App.locale.select("fa")
        compare(findChild(item, "probeProgressText").text, data.fa)
    }
}
