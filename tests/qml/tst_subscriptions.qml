import QtQuick
import QtTest
import Zelmor.Core
import Zelmor.Subscriptions

// The subscriptions screen over the app graph's real subscriptions holder, whose secure store
// lives in a temporary folder. Pasted profiles need no network, so every add here is real;
// the router and the file picker are the seams a test replaces.
TestCase {
    id: testCase
    name: "SubscriptionsPage"
    when: windowShown
    visible: true
    width: 900
    height: 1000

    readonly property string reality: "vless://0a1b2c3d-1111-2222-3333-444455556666@203.0.113.7:443?security=reality&sni=a.test&pbk=AbCdEf&type=tcp#DE%201"
    readonly property string plain: "vless://0a1b2c3d-1111-2222-3333-444455556667@203.0.113.8:443?type=tcp#Plain"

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
    Component { id: pageComponent; SubscriptionsPage { width: testCase.width; height: testCase.height } }
    // Puts text on the system clipboard the way a user's copy does.
    TextEdit { id: clipboardSource; visible: false }

    function init() {
        App.locale.select("en")
    }

    function openPage() {
        const router = createTemporaryObject(fakeRouter, testCase)
        const page = createTemporaryObject(pageComponent, testCase, { router: router })
        tryVerify(function() { return Subscriptions.subscriptions.hasValue }, 5000)
        return page
    }

    // Removes whatever a test stored, so each test starts from an empty device.
    function cleanup() {
        const page = createTemporaryObject(pageComponent, testCase, { router: createTemporaryObject(fakeRouter, testCase) })
        tryVerify(function() { return Subscriptions.subscriptions.hasValue }, 5000)
        const cards = page.subscriptionsState.cards
        for (let i = 0; i < cards.length; ++i) {
            tryVerify(function() { return !page.subscriptionsState.busy }, 5000)
            page.subscriptionsState.remove(cards[i].id)
        }
        tryVerify(function() { return page.subscriptionsState.cards.length === 0 }, 5000)
    }

    function test_failure_texts_data() {
        return [
            { tag: "empty link en", language: "en", link: "", text: "Use an HTTPS subscription link." },
            { tag: "empty link fa", language: "fa", link: "", text: "لینک اشتراک باید با https:// شروع شود." },
            { tag: "plain http", language: "en", link: "http://sub.example.com/s", text: "Use an HTTPS subscription link." },
            { tag: "not a profile", language: "en", link: "vless://broken", text: "No supported profiles found. Enter a subscription link or VLESS profile." },
            { tag: "not a profile fa", language: "fa", link: "vless://broken", text: "اشتراک قابل استفاده پیدا نشد. لینک اشتراک یا کانفیگ VLESS را وارد کنید." }
        ]
    }

    function test_failure_texts(data) {
        App.locale.select(data.language)
        const page = openPage()
        const field = findChild(page, "linkField")
        field.forceActiveFocus()
        page.subscriptionsState.link = data.link
        keyClick(Qt.Key_Return)
        tryCompare(findChild(page, "subscriptionError"), "text", data.text, 5000)
        verify(findChild(page, "subscriptionError").visible)
        verify(!page.subscriptionsState.busy)
        compare(page.router.calls, [])
        verify(findChild(page, "noSubscriptions").visible)
    }

    function test_pasted_profile_becomes_the_account_in_use() {
        const page = openPage()
        findChild(page, "nameField").forceActiveFocus()
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Space)
        page.subscriptionsState.link = reality + "\n" + plain
        mouseClick(findChild(page, "importButton"))
        tryCompare(page.router, "calls", ["go /accounts"], 5000)
        // A name of only spaces counts as none: the default name is used.
        compare(page.subscriptionsState.cards.length, 1)
        const card = page.subscriptionsState.cards[0]
        compare(card.name, "اشتراک من")
        verify(card.id.startsWith("local_"))
        tryCompare(App.selectedAccount, "accountId", card.id, 5000)
        // Both fields are cleared after a successful add.
        compare(page.subscriptionsState.link, "")
        compare(page.subscriptionsState.name, "")

        const shown = findChild(page, "subscriptionCard:" + card.id)
        compare(findChild(shown, "subscriptionCount").text, "1 connectable servers of 2")
        verify(findChild(shown, "disabledNote").visible)
        verify(!findChild(shown, "endedNote").visible)
        // Pasted profiles have no address to download again.
        verify(!findChild(shown, "refreshButton").enabled)
        verify(findChild(shown, "serversButton").enabled)
        App.locale.select("fa")
        compare(findChild(shown, "subscriptionCount").text, "1 سرور قابل اتصال از 2 سرور")
    }

    function test_paste_and_add_reads_the_clipboard() {
        const page = openPage()
        clipboardSource.text = reality
        clipboardSource.selectAll()
        clipboardSource.copy()
        mouseClick(findChild(page, "pasteButton"))
        tryCompare(page.router, "calls", ["go /accounts"], 5000)
        compare(page.subscriptionsState.cards.length, 1)
        compare(findChild(page, "subscriptionCount").text, "1 connectable servers of 1")
        verify(!findChild(page, "disabledNote").visible)
    }

    function test_remove_asks_first() {
        const page = openPage()
        page.subscriptionsState.link = reality
        page.subscriptionsState.add()
        tryVerify(function() { return page.subscriptionsState.cards.length === 1 }, 5000)
        const id = page.subscriptionsState.cards[0].id
        const dialog = findChild(page, "confirmRemove")

        mouseClick(findChild(page, "removeButton"))
        tryCompare(dialog, "opened", true, 5000)
        compare(dialog.title, "Remove subscription?")
        mouseClick(findChild(dialog, "confirmRemoveCancel"))
        tryCompare(dialog, "visible", false, 5000)
        compare(page.subscriptionsState.cards.length, 1)

        mouseClick(findChild(page, "removeButton"))
        tryCompare(dialog, "opened", true, 5000)
        mouseClick(findChild(dialog, "confirmRemoveAccept"))
        tryVerify(function() { return page.subscriptionsState.cards.length === 0 }, 5000)
        verify(findChild(page, "noSubscriptions").visible)
        tryVerify(function() { return App.selectedAccount.accountId !== id }, 5000)
    }

    function test_servers_selects_and_shows_accounts() {
        const page = openPage()
        page.subscriptionsState.link = plain
        page.subscriptionsState.add()
        tryVerify(function() { return page.subscriptionsState.cards.length === 1 }, 5000)
        const id = page.subscriptionsState.cards[0].id
        // A profile without encryption counts no connectable server.
        compare(findChild(page, "subscriptionCount").text, "0 connectable servers of 1")
        verify(findChild(page, "disabledNote").visible)
        App.accountSelection.select("someone-else")
        page.router.calls = []
        mouseClick(findChild(page, "serversButton"))
        tryCompare(page.router, "calls", ["go /accounts"], 5000)
        tryCompare(App.selectedAccount, "accountId", id, 5000)
    }

    function test_qr_image_is_read_and_added() {
        const page = openPage()
        page.subscriptionsState.importQrFile(QrFixture.shareLinkImage)
        tryCompare(page.router, "calls", ["go /accounts"], 10000)
        compare(page.subscriptionsState.cards.length, 1)
        compare(page.subscriptionsState.errorEn, "")
    }

    function test_qr_failures_data() {
        return [
            { tag: "not an image en", language: "en", file: "notImage", text: "Could not read the QR image." },
            { tag: "not an image fa", language: "fa", file: "notImage", text: "خواندن QR از تصویر انجام نشد." },
            { tag: "no code", language: "en", file: "blankImage", text: "Could not read the QR image." },
            { tag: "too large", language: "en", file: "hugeFile", text: "Could not read the QR image." }
        ]
    }

    function test_qr_failures(data) {
        App.locale.select(data.language)
        const page = openPage()
        page.subscriptionsState.importQrFile(QrFixture[data.file])
        tryCompare(findChild(page, "subscriptionError"), "text", data.text, 10000)
        compare(page.router.calls, [])
        compare(page.subscriptionsState.cards.length, 0)
    }
}
