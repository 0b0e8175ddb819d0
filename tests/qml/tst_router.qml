import QtQuick
import QtTest
import Zelmor
import Zelmor.Core

TestCase {
    id: testCase
    name: "Router"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component { id: shellComponent; AppShell { width: 800; height: 600 } }

    property var shell: null

    function init() {
        App.router.go("/")
        shell = createTemporaryObject(shellComponent, testCase)
        waitForRendering(shell)
    }

    function current() { return shell.stack.currentItem }

    function test_locations_data() {
        return [
            { tag: "home", location: "/", title: "خانه" },
            { tag: "servers gaming", location: "/servers?category=gaming", category: "gaming" },
            { tag: "servers all", location: "/servers", category: "all" },
            { tag: "account", location: "/accounts/acc-1", accountId: "acc-1" },
            { tag: "inbox signed out", location: "/notifications", title: "اعلانها" },
            { tag: "privacy", location: "/privacy", form: "privacy" },
            { tag: "settings for in-app actions", location: "/settings", title: "بیشتر" },
            { tag: "licences", location: "/licenses", title: "مجوزهای متنباز" }
        ]
    }

    function test_locations(data) {
        App.router.go(data.location)
        tryVerify(() => shell.stack.busy === false)
        verify(current().objectName !== "routeErrorPage")
        if (data.title !== undefined) compare(current().title, data.title)
        if (data.category !== undefined) compare(current().category, data.category)
        if (data.accountId !== undefined) compare(current().accountId, data.accountId)
        if (data.form !== undefined) compare(current().form, data.form)
    }

    function test_unknown_path_and_back_home_data() {
        return [
            { tag: "misspelt", location: "/setting", language: "en", label: "Back to home" },
            { tag: "extra segment", location: "/accounts/a/b", language: "fa", label: "بازگشت به خانه" }
        ]
    }

    function test_unknown_path_and_back_home(data) {
        App.locale.select(data.language)
        App.router.go(data.location)
        tryVerify(() => shell.stack.busy === false)
        compare(current().objectName, "routeErrorPage")
        const button = findChild(current(), "backHomeButton")
        compare(button.text, data.label)
        mouseClick(button)
        compare(App.router.path, "/")
        tryVerify(() => shell.stack.busy === false)
        compare(current().objectName, "")
        compare(current().title, data.language === "en" ? "Home" : "خانه")
        App.locale.select("fa")
    }

    function test_stacking_and_back() {
        App.router.push("/notifications")
        tryVerify(() => shell.stack.busy === false)
        compare(shell.stack.depth, 2)
        const back = findChild(shell, "backButton")
        verify(back.visible)
        mouseClick(back)
        tryVerify(() => shell.stack.busy === false)
        compare(shell.stack.depth, 1)
        compare(App.router.path, "/")
    }

    function test_signed_out_frame_leads_to_the_bot_screen() {
        const signIn = findChild(shell, "shellSignIn")
        verify(signIn.visible)
        mouseClick(signIn)
        tryVerify(() => shell.stack.busy === false)
        compare(App.router.path, "/bot")
        compare(shell.stack.depth, 2)
        verify(!signIn.visible)
    }

    // A failed sign-in replaces the stack with "/login": the frame still has Back, which with
    // nothing to pop leads to the accounts; Esc leads home.
    function test_login_reached_by_replace_has_a_way_back_data() {
        return [ { tag: "back button", useEscape: false, path: "/accounts" },
                 { tag: "escape", useEscape: true, path: "/", title: "خانه" } ]
    }

    function test_login_reached_by_replace_has_a_way_back(data) {
        App.router.go("/login")
        tryVerify(() => shell.stack.busy === false)
        compare(shell.stack.depth, 1)
        const back = findChild(shell, "backButton")
        verify(back !== null)
        verify(back.visible)
        if (data.useEscape) {
            keyClick(Qt.Key_Escape)
        } else {
            mouseClick(back)
        }
        tryCompare(App.router, "path", data.path)
        tryVerify(() => shell.stack.busy === false)
        compare(shell.stack.depth, 1)
        if (data.title !== undefined) compare(current().title, data.title)
    }

    // Back is the frame's alone: a stacked page that is not a destination shows exactly one,
    // and so does a destination stacked on another page.
    function test_one_back_on_stacked_pages_data() {
        return [ { tag: "smart connect", location: "/smart" },
                 { tag: "servers from a home tile", location: "/servers?category=gaming" } ]
    }

    function test_one_back_on_stacked_pages(data) {
        App.router.push(data.location)
        tryVerify(() => shell.stack.busy === false)
        let shown = 0
        const visit = function(item) {
            if (item.objectName === "backButton" && item.visible) ++shown
            for (let i = 0; i < item.children.length; ++i) visit(item.children[i])
        }
        visit(shell)
        compare(shown, 1)
        const back = findChild(shell, "backButton")
        compare(back.mapToItem(shell, 0, 0).y < current().mapToItem(shell, 0, 0).y, true)
        mouseClick(back)
        tryVerify(() => shell.stack.busy === false)
        compare(App.router.path, "/")
    }

    function test_rail_destination_has_no_back() {
        App.router.go("/servers")
        tryVerify(() => shell.stack.busy === false)
        verify(!findChild(shell, "backButton").visible)
        keyClick(Qt.Key_Escape)
        compare(App.router.path, "/servers")
    }
}
