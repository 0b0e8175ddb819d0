import QtQuick
import QtTest
import Zelmor
import Zelmor.Core
import Zelmor.Servers
import Zelmor.SmartConnect

// The main screens over the app graph's holders (stores in a temporary folder, no service):
// the shell's rail and Back, the home's sizes and empty texts, and the empty states of the
// servers, accounts and smart connect screens.
TestCase {
    id: testCase
    name: "Screens"
    when: windowShown
    visible: true
    width: 1100
    height: 900

    // A router stand-in that records where the screen sent the user.
    Component {
        id: fakeRouter
        QtObject {
            property string path: "/"
            property int depth: 1
            property var calls: []
            function go(location) { calls.push("go " + location) }
            function push(location) { calls.push("push " + location) }
            function pop() { calls.push("pop"); return true }
        }
    }
    Component { id: shell; DesktopShell { anchors.fill: parent } }
    Component { id: home; DesktopHome {} }
    // As under the window's root: Persian mirrors everything below unless a row says otherwise.
    Component {
        id: mirroredHome
        Item {
            readonly property alias page: homePage
            LayoutMirroring.enabled: App.locale.rightToLeft
            LayoutMirroring.childrenInherit: true
            DesktopHome { id: homePage; anchors.fill: parent }
        }
    }
    Component { id: servers; ServersPage {} }
    Component { id: accounts; DesktopAccounts {} }
    Component { id: smart; SmartConnectPage {} }

    function init() {
        App.locale.select("en")
    }

    function test_rail_selection_data() {
        return [
            { tag: "home", path: "/", selected: "/", back: false, full: true },
            { tag: "servers", path: "/servers", selected: "/servers", back: false, full: true },
            { tag: "account details", path: "/accounts/acc-1", selected: "/accounts", back: true, full: false },
            { tag: "settings", path: "/more", selected: "/more", back: false, full: false },
            { tag: "smart connect", path: "/smart", selected: "", back: true, full: false },
            { tag: "support", path: "/support", selected: "", back: true, full: false }
        ]
    }

    function test_rail_selection(data) {
        const router = createTemporaryObject(fakeRouter, testCase)
        const item = createTemporaryObject(shell, testCase, { path: data.path, router: router })
        const routes = ["/", "/servers", "/accounts", "/notifications", "/more"]
        for (let i = 0; i < routes.length; ++i) {
            compare(findChild(item, "railTile:" + routes[i]).selected, routes[i] === data.selected, routes[i])
        }
        compare(findChild(item, "backButton").visible, data.back)
        const area = findChild(item, "pageArea")
        compare(area.width, data.full ? item.width - 190 : 760)
    }

    function test_back_pops_or_goes_to_accounts() {
        const router = createTemporaryObject(fakeRouter, testCase, { depth: 1 })
        const item = createTemporaryObject(shell, testCase, { path: "/accounts/acc-1", router: router })
        mouseClick(findChild(item, "backButton"))
        compare(router.calls, ["go /accounts"])
        router.depth = 2
        mouseClick(findChild(item, "backButton"))
        compare(router.calls, ["go /accounts", "pop"])
    }

    function test_rail_tile_goes_and_stays_left_to_right() {
        App.locale.select("fa")
        const router = createTemporaryObject(fakeRouter, testCase)
        const item = createTemporaryObject(shell, testCase, { path: "/", router: router })
        const rail = findChild(item, "rail")
        compare(rail.x, 0)
        // The content area stays right of the rail and fills the rest, in Persian too.
        const area = findChild(item, "pageArea")
        compare(area.mapToItem(item, 0, 0).x, 190)
        compare(area.width, item.width - 190)
        const tile = findChild(item, "railTile:/servers")
        compare(tile.label, "سرورها")
        tile.forceActiveFocus()
        keyClick(Qt.Key_Space)
        compare(router.calls, ["go /servers"])
    }

    function test_home_sizes_data() {
        return [
            { tag: "800 high", height: 800, hero: 330, control: 236, badge: 40 },
            { tag: "1000 high", height: 1000, hero: 380, control: 280, badge: 48 },
            { tag: "600 high", height: 600, hero: 220, control: 236, badge: 40 }
        ]
    }

    function test_home_sizes(data) {
        const item = createTemporaryObject(home, testCase, { width: 900, height: data.height })
        compare(item.heroHeight, data.hero)
        compare(findChild(item, "hero").height, data.hero)
        compare(findChild(item, "connectControl").width, data.control)
        compare(findChild(item, "heroBadge:DE").width, data.badge)
        compare(findChild(item, "heroBadge:NL").rotation, 0.3 * 180 / Math.PI)
        compare(findChild(item, "earthBackground").height, data.hero + 550)
    }

    function test_home_without_data() {
        const router = createTemporaryObject(fakeRouter, testCase)
        const item = createTemporaryObject(home, testCase, { width: 900, height: 900, router: router })
        compare(findChild(item, "accountTitle").text, "Add account")
        compare(findChild(item, "accountSubtitle").text, "Link, QR or HalZelmor")
        compare(findChild(item, "serverName").text, "Choose server")
        compare(findChild(item, "serverLatency").text, "—")
        compare(findChild(item, "usageEmpty").visible, true)
        // The label renders as written, not in the style's capitals.
        const testLatency = findChild(item, "testLatencyButton")
        verify(testLatency.visible)
        compare(testLatency.contentItem.text, "Test server latency")
        compare(testLatency.contentItem.font.capitalization, Font.MixedCase)
        // No remote configuration: gaming and streaming are dimmed and do nothing.
        compare(findChild(item, "modeTile:gaming").opacity, 0.4)
        compare(findChild(item, "modeTile:streaming").opacity, 0.4)
        compare(findChild(item, "modeTile:all").opacity, 1)
        mouseClick(findChild(item, "modeTile:gaming"))
        compare(router.calls, [])
        mouseClick(findChild(item, "modeTile:smart"))
        mouseClick(findChild(item, "modeTile:all"))
        // Without an account the connect control sends the user to the accounts.
        mouseClick(findChild(item, "connectControl"))
        compare(router.calls, ["push /smart", "push /servers", "go /accounts"])
        App.locale.select("fa")
        compare(findChild(item, "accountTitle").text, "افزودن اکانت")
        compare(findChild(item, "serverName").text, "انتخاب سرور")
    }

    // The column scrolls over the earth; the picture stays where the page puts it.
    function test_home_background_stays_while_content_scrolls() {
        const item = createTemporaryObject(home, testCase, { width: 900, height: 600 })
        waitForRendering(item)
        const earth = findChild(item, "earthBackground")
        const card = findChild(item, "serverCard")
        const scroller = item.scroller
        verify(scroller.contentHeight > scroller.height)
        compare(findChild(item, "pageTitle").visible, false)
        const cardY = card.mapToItem(item, 0, 0).y
        scroller.contentY = scroller.contentHeight - scroller.height
        verify(scroller.contentY > 0)
        compare(card.mapToItem(item, 0, 0).y, cardY - scroller.contentY)
        compare(earth.mapToItem(item, 0, 0).y, -110)
        compare(earth.height, item.heroHeight + 550)
    }

    function locale_data() {
        return [ { tag: "English", language: "en", rtl: false }, { tag: "Persian", language: "fa", rtl: true } ]
    }

    // The rows keep their order in both languages (left to right, as the rail); inside the
    // account, smart connect and mode cards the reading direction leads: the icon at the start
    // edge, the chevron at the end.
    function test_home_rows_and_cards_by_language_data() { return locale_data() }

    function test_home_rows_and_cards_by_language(data) {
        App.locale.select(data.language)
        const item = createTemporaryObject(mirroredHome, testCase, { width: 1000, height: 900 }).page
        waitForRendering(item)
        function left(within, name) { return findChild(within, name).mapToItem(item, 0, 0).x }
        verify(left(item, "accountCard") < left(item, "notificationsButton"))
        verify(left(item, "notificationsButton") < left(item, "smartConnectCard"))
        verify(left(item, "serverBadge") < left(item, "serverName"))
        verify(left(item, "usageCard") < left(item, "recommendedCard"))
        const keys = ["smart", "gaming", "streaming", "all"]
        for (let i = 1; i < keys.length; ++i) {
            verify(left(item, "modeTile:" + keys[i - 1]) < left(item, "modeTile:" + keys[i]), keys[i])
        }
        compare(left(item, "accountAvatar") > left(item, "accountTitle"), data.rtl)
        compare(left(item, "accountChevron") < left(item, "accountTitle"), data.rtl)
        compare(left(item, "smartIcon") > left(item, "smartLabel"), data.rtl)
        for (let i = 0; i < keys.length; ++i) {
            const tile = findChild(item, "modeTile:" + keys[i])
            compare(left(tile, "modeTileIcon") > left(tile, "modeTileTitle"), data.rtl, keys[i])
        }
        App.locale.select("en")
    }

    // A text too long for the account card is cut short before the chevron, never under it.
    function test_account_card_text_elides_before_the_chevron_data() { return locale_data() }

    function test_account_card_text_elides_before_the_chevron(data) {
        App.locale.select(data.language)
        const item = createTemporaryObject(mirroredHome, testCase, { width: 520, height: 900 }).page
        waitForRendering(item)
        const card = findChild(item, "accountCard")
        const chevron = findChild(item, "accountChevron").mapToItem(card, 0, 0).x
        const avatar = findChild(item, "accountAvatar").mapToItem(card, 0, 0).x
        const names = ["accountTitle", "accountSubtitle"]
        for (let i = 0; i < names.length; ++i) {
            const text = findChild(item, names[i])
            const start = text.mapToItem(card, 0, 0).x
            const end = start + text.width
            verify(text.contentWidth <= text.width + 0.5, names[i])
            if (data.rtl) {
                verify(start >= chevron + 16, names[i] + " clear of the chevron")
                verify(end <= avatar, names[i] + " clear of the avatar")
            } else {
                verify(end <= chevron, names[i] + " clear of the chevron")
                verify(start >= avatar + 30, names[i] + " clear of the avatar")
            }
        }
        verify(findChild(item, "accountSubtitle").truncated)
        App.locale.select("en")
    }

    function test_servers_without_account() {
        const router = createTemporaryObject(fakeRouter, testCase)
        const item = createTemporaryObject(servers, testCase, { width: 900, height: 700, router: router })
        const panel = findChild(item, "noAccountPanel")
        verify(panel.visible)
        compare(panel.title, "Choose an account first")
        compare(item.serversState.category, "all")
        const gaming = createTemporaryObject(servers, testCase, { width: 900, height: 700, category: "gaming" })
        compare(gaming.serversState.category, "gaming")
    }

    function test_accounts_empty_and_filters() {
        const router = createTemporaryObject(fakeRouter, testCase)
        const item = createTemporaryObject(accounts, testCase, { width: 900, height: 700, router: router })
        tryVerify(function() { return findChild(item, "noAccountsPanel").visible }, 5000)
        compare(findChild(item, "noAccountsPanel").title, "No accounts here")
        verify(findChild(item, "filter:all").selected)
        mouseClick(findChild(item, "filter:quota"))
        compare(item.accountsState.filter, "quota")
        verify(!findChild(item, "filter:all").selected)
        mouseClick(findChild(item, "filter:all"))
        compare(item.accountsState.filter, "")
        mouseClick(findChild(item, "addLinkButton"))
        mouseClick(findChild(item, "addFromBotButton"))
        compare(router.calls, ["push /subscriptions", "push /bot"])
    }

    function test_smart_connect_signed_out_without_account() {
        const router = createTemporaryObject(fakeRouter, testCase)
        const item = createTemporaryObject(smart, testCase, { width: 700, height: 700, router: router })
        const button = findChild(item, "smartStartButton")
        compare(button.text, "Find a suitable server and connect")
        verify(!findChild(item, "smartProgress").visible)
        mouseClick(button)
        compare(router.calls, ["push /subscriptions"])
    }
}
