import QtQuick
import QtTest
import Zelmor.Core
import Zelmor.Settings

// The settings, information and licence pages and the link confirmation over the app graph's
// holders (stores in a temporary folder, signed out, no remote configuration); the router, the
// log folder, the clipboard, the link launcher and the dispatcher are stand-ins that record.
TestCase {
    id: testCase
    name: "Settings"
    when: windowShown
    visible: true
    width: 900
    height: 1000

    Component {
        id: fakeRouter
        QtObject {
            property var calls: []
            function go(location) { calls.push("go " + location) }
            function push(location) { calls.push("push " + location) }
        }
    }
    Component {
        id: fakeFeedback
        QtObject {
            property var messages: []
            function showSafeError(error) { messages.push("error") }
            function showMessage(text, success) { messages.push((success ? "ok " : "error ") + text) }
        }
    }
    Component {
        id: fakeDiagnostics
        QtObject {
            property bool works: true
            property int opened: 0
            property int copied: 0
            function openLogFolder() { ++opened; return works }
            function copyReport() { ++copied; return works }
        }
    }
    // The service's configuration for the support page.
    Component {
        id: fakeConfig
        QtObject {
            property url supportUrl
            property string supportTitle
            property string supportBody
            property string supportButton
            property bool supportOn: true
            function enabled(feature) { return feature === "support" && supportOn }
        }
    }
    // The link policy is the app's own (allowed hosts: 127.0.0.1); the launcher records.
    Component {
        id: fakeLinks
        QtObject {
            property bool launcherSucceeds: true
            property var opened: []
            function isExternal(link) { return App.links.isExternal(link) }
            function open(link) { opened.push(link.toString()); return launcherSucceeds }
        }
    }
    Component {
        id: fakeDispatcher
        QtObject {
            signal confirmationChanged()
            property bool confirming: false
            property string confirmHost
            property var answers: []
            function ask(host) { confirmHost = host; confirming = true; confirmationChanged() }
            function answer(yes) {
                if (!confirming) return
                answers.push(yes)
                confirming = false
                confirmHost = ""
                confirmationChanged()
            }
        }
    }
    Component { id: settingsPage; SettingsPage { width: 900; height: 1000 } }
    Component { id: informationPage; InformationPage { width: 900; height: 900 } }
    Component { id: licensesPage; LicensesPage { width: 900; height: 900 } }
    Component { id: confirmation; LinkConfirmation {} }

    function init() {
        App.locale.select("en")
    }

    function settings(extra) {
        const props = Object.assign({ router: createTemporaryObject(fakeRouter, testCase),
                                      feedback: createTemporaryObject(fakeFeedback, testCase),
                                      diagnostics: createTemporaryObject(fakeDiagnostics, testCase) },
                                    extra || {})
        return createTemporaryObject(settingsPage, testCase, props)
    }

    function test_signed_out_account_card() {
        const page = settings()
        compare(findChild(page, "pageTitle").text, "More")
        compare(findChild(page, "accountText").text, "Sign in with Telegram")
        verify(findChild(page, "accountChevron").visible)
        verify(!findChild(page, "signOutButton").visible)
        mouseClick(findChild(page, "accountCard"))
        compare(page.router.calls, ["push /login"])
    }

    function test_rows_open_their_pages_data() {
        return [
            { tag: "subscriptions", row: "subscriptionsRow", title: "Subscriptions and QR", to: "push /subscriptions" },
            { tag: "products", row: "productsRow", title: "Plans and renewal", to: "push /products" },
            { tag: "support", row: "supportRow", title: "Support", to: "push /support" },
            { tag: "licences", row: "licensesRow", title: "Open-source licenses", to: "push /licenses" },
            { tag: "privacy", row: "privacyRow", title: "Privacy", to: "push /privacy" }
        ]
    }

    function test_rows_open_their_pages(data) {
        const page = settings()
        const row = findChild(page, data.row)
        compare(findChild(row, "rowTitle").text, data.title)
        page.scroller.contentY = Math.max(0, row.mapToItem(page.scroller.contentItem, 0, 0).y - 100)
        mouseClick(row)
        compare(page.router.calls, [data.to])
    }

    // The version line names the build's own version and code, not an older release.
    function test_version_line() {
        const page = settings()
        verify(/^\d+\.\d+\.\d+$/.test(App.version), App.version)
        verify(App.versionCode > 0)
        compare(findChild(page, "versionLine").text, "ZELMOR · " + App.version + " (" + App.versionCode + ")")
        App.locale.select("fa")
        compare(findChild(page, "versionLine").text, "ZELMOR · " + App.version + " (" + App.versionCode + ")")
    }

    function test_language_switches_the_page_at_once() {
        const page = settings()
        const box = findChild(page, "languageBox")
        compare(box.currentIndex, 1)
        box.activated(0)
        compare(App.locale.language, "fa")
        compare(box.currentIndex, 0)
        compare(findChild(page, "pageTitle").text, "بیشتر")
        compare(findChild(page, "accountText").text, "ورود با تلگرام")
        compare(findChild(findChild(page, "privacyRow"), "rowTitle").text, "حریم خصوصی")
        box.activated(1)
        compare(App.locale.language, "en")
        compare(findChild(page, "pageTitle").text, "More")
    }

    function test_switches_set_the_preferences() {
        const page = settings()
        const dark = findChild(page, "darkSwitch")
        const reconnect = findChild(page, "reconnectSwitch")
        const wasDark = App.theme.dark
        const wasReconnect = App.autoReconnect.enabled
        compare(dark.checked, wasDark)
        compare(reconnect.checked, wasReconnect)
        mouseClick(dark)
        compare(App.theme.dark, !wasDark)
        mouseClick(reconnect)
        compare(App.autoReconnect.enabled, !wasReconnect)
        mouseClick(dark)
        mouseClick(reconnect)
        compare(App.theme.dark, wasDark)
        compare(App.autoReconnect.enabled, wasReconnect)
    }

    function test_log_folder_and_diagnostics_data() {
        return [
            { tag: "working", works: true, messages: ["ok Diagnostics copied"] },
            { tag: "no file manager, no clipboard", works: false, messages: ["error", "error"] }
        ]
    }

    function test_log_folder_and_diagnostics(data) {
        const page = settings()
        page.diagnostics.works = data.works
        const folder = findChild(page, "logFolderRow")
        const copy = findChild(page, "copyDiagnosticsRow")
        page.scroller.contentY = page.scroller.contentHeight - page.scroller.height
        mouseClick(folder)
        mouseClick(copy)
        compare(page.diagnostics.opened, 1)
        compare(page.diagnostics.copied, 1)
        compare(page.feedback.messages, data.messages)
    }

    function test_support_page_data() {
        return [
            { tag: "no configuration", config: false, enabled: false },
            { tag: "allowed address", url: "https://127.0.0.1/help", on: true, enabled: true },
            { tag: "support feature off", url: "https://127.0.0.1/help", on: false, enabled: false },
            { tag: "host not allowed", url: "https://support.example/help", on: true, enabled: false },
            { tag: "not https", url: "http://127.0.0.1/help", on: true, enabled: false },
            { tag: "no address", url: "", on: true, enabled: false }
        ]
    }

    function test_support_page(data) {
        const links = createTemporaryObject(fakeLinks, testCase)
        const props = { form: "support", links: links, feedback: createTemporaryObject(fakeFeedback, testCase) }
        if (data.config !== false) {
            props.config = createTemporaryObject(fakeConfig, testCase, { supportUrl: data.url, supportOn: data.on })
        }
        const page = createTemporaryObject(informationPage, testCase, props)
        compare(findChild(page, "infoTitle").text, "Zelmor support")
        verify(findChild(page, "infoBody").text.startsWith("For connection assistance"))
        const button = findChild(page, "contactSupport")
        verify(button.visible)
        compare(button.text, "Contact support")
        compare(button.enabled, data.enabled)
        mouseClick(button)
        compare(links.opened, data.enabled ? [data.url] : [])
    }

    function test_support_texts_from_the_configuration_and_a_failed_launch() {
        const config = createTemporaryObject(fakeConfig, testCase, {
            supportUrl: "https://127.0.0.1/help", supportTitle: "پشتیبانی ۲۴ ساعته",
            supportBody: "Write to us", supportButton: "Chat now" })
        const links = createTemporaryObject(fakeLinks, testCase, { launcherSucceeds: false })
        const feedback = createTemporaryObject(fakeFeedback, testCase)
        const page = createTemporaryObject(informationPage, testCase,
                                           { form: "support", config: config, links: links, feedback: feedback })
        for (const language of ["en", "fa"]) {
            App.locale.select(language)
            compare(findChild(page, "infoTitle").text, "پشتیبانی ۲۴ ساعته")
            compare(findChild(page, "infoBody").text, "Write to us")
            compare(findChild(page, "contactSupport").text, "Chat now")
        }
        mouseClick(findChild(page, "contactSupport"))
        compare(links.opened, ["https://127.0.0.1/help"])
        compare(feedback.messages, ["error"])
    }

    function test_privacy_page() {
        const page = createTemporaryObject(informationPage, testCase, { form: "privacy" })
        compare(findChild(page, "infoTitle").text, "Privacy")
        verify(findChild(page, "infoBody").text.startsWith("Subscription links and profiles are kept in encrypted device storage"))
        verify(!findChild(page, "contactSupport").visible)
        App.locale.select("fa")
        compare(findChild(page, "infoTitle").text, "حریم خصوصی")
        verify(findChild(page, "infoBody").text.startsWith("لینک و پروفایلهای اشتراک"))
    }

    function entriesOf(page) {
        const found = []
        for (let i = 0; i < 100; ++i) {
            const entry = findChild(page, "licenseEntry")
            if (!entry) break
            found.push(entry)
            entry.objectName = "seen"
        }
        return found
    }

    // Opening the page twice lists each licence once; an entry opens to its text.
    function test_licence_page_lists_each_licence_once() {
        for (let round = 0; round < 2; ++round) {
            const page = createTemporaryObject(licensesPage, testCase)
            const entries = entriesOf(page)
            const names = entries.map(e => findChild(e, "licensePackage").text)
            compare(names.length, App.licenses.pageEntries().length)
            compare(new Set(names).size, names.length)
            for (const wanted of ["Boost (Asio, Beast)", "OpenSSL", "nghttp2", "Wintun", "Qt", "QCoro",
                                  "QtKeychain", "ZXing-C++", "Vazirmatn"]) {
                verify(names.indexOf(wanted) >= 0, wanted)
            }
            const wintun = entries[names.indexOf("Wintun")]
            verify(!findChild(wintun, "licenseText").visible)
            page.scroller.contentY = wintun.mapToItem(page.scroller.contentItem, 0, 0).y
            mouseClick(wintun)
            verify(findChild(wintun, "licenseText").visible)
            verify(findChild(wintun, "licenseText").text.startsWith("Prebuilt Binaries License"))
        }
    }

    function test_link_confirmation() {
        const dispatcher = createTemporaryObject(fakeDispatcher, testCase)
        const dialog = createTemporaryObject(confirmation, testCase, { dispatcher: dispatcher })
        dispatcher.ask("halzelmor.com")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Open link")
        compare(dialog.contentItem.objectName, "linkHost")
        compare(dialog.contentItem.text, "halzelmor.com")
        mouseClick(findChild(dialog.footer, "linkContinue"))
        compare(dispatcher.answers, [true])
        tryCompare(dialog, "visible", false)
        // Cancel and Esc answer no.
        dispatcher.ask("halzelmor.com")
        tryCompare(dialog, "opened", true)
        mouseClick(findChild(dialog.footer, "linkCancel"))
        tryCompare(dialog, "visible", false)
        dispatcher.ask("halzelmor.com")
        tryCompare(dialog, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(dispatcher.answers, [true, false, false])
        App.locale.select("fa")
        compare(dialog.title, "باز کردن لینک")
    }
}
