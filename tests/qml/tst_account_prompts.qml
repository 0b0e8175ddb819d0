import QtQuick
import QtTest
import Zelmor.Core
import Zelmor.Bot

// The welcome over a fresh installation (the app graph's real prompts state over preferences
// and a secure store in a temporary folder: no subscription, nobody signed in, no code waiting).
TestCase {
    id: testCase
    name: "AccountPrompts"
    when: windowShown
    visible: true
    width: 900
    height: 700

    Component {
        id: fakeRouter
        QtObject {
            property var calls: []
            property string path: "/"
            function go(location) { calls.push("go " + location) }
            function push(location) { calls.push("push " + location) }
        }
    }
    Component {
        id: promptsComponent
        AccountPrompts {
            anchors.fill: parent
            Rectangle { objectName: "child"; anchors.fill: parent; color: "black" }
        }
    }

    function test_welcome_once_then_add_manually() {
        // The dialogs size themselves without a binding loop, in both languages.
        failOnWarning(/Binding loop detected/)
        App.locale.select("en")
        const router = createTemporaryObject(fakeRouter, testCase)
        const prompts = createTemporaryObject(promptsComponent, testCase, { router: router })
        // The child shows unchanged.
        compare(findChild(prompts, "child").width, testCase.width)
        const dialog = findChild(prompts, "welcomeDialog")
        tryCompare(dialog, "opened", true, 5000)
        compare(dialog.title, "Welcome to Zelmor")
        compare(findChild(dialog, "welcomeText").text,
                "Bring your HalZelmor accounts or add a subscription with a link or QR.")
        verify(findChild(dialog, "welcomeBot").visible)
        verify(Bot.prompts.prompting)
        App.locale.select("fa")
        compare(dialog.title, "به Zelmor خوش آمدید")
        mouseClick(findChild(dialog, "welcomeManual"))
        tryCompare(dialog, "visible", false, 5000)
        compare(router.calls, ["go /subscriptions"])
        verify(!Bot.prompts.prompting)

        // The shell built again (a new window) does not show it a second time.
        const again = createTemporaryObject(promptsComponent, testCase, { router: router })
        wait(200)
        verify(!findChild(again, "welcomeDialog").opened)
        App.locale.select("en")
    }

    // The new-account dialog over a stand-in state (the real one needs a signed-in user): it
    // lays out without a binding loop, "Not now" goes nowhere and "Choose accounts" opens the
    // bot screen on top.
    Component {
        id: fakePrompts
        QtObject {
            signal welcomeRequested(bool apiConfigured)
            signal newAccountsFound(var titles)
            property int closed: 0
            function start() {}
            function sameUserAsPrompt() { return true }
            function promptClosed() { closed += 1 }
        }
    }

    function test_new_accounts_dialog() {
        failOnWarning(/Binding loop detected/)
        App.locale.select("en")
        const router = createTemporaryObject(fakeRouter, testCase)
        const state = createTemporaryObject(fakePrompts, testCase)
        const prompts = createTemporaryObject(promptsComponent, testCase, { router: router, promptsState: state })
        const dialog = findChild(prompts, "newAccountsDialog")
        state.newAccountsFound(["Home plan", "Travel plan with a rather long name"])
        tryCompare(dialog, "opened", true, 5000)
        verify(dialog.width <= testCase.width)
        compare(findChild(dialog, "newAccountsText").text,
                "Home plan\nTravel plan with a rather long name\nAdd to your app accounts?")
        mouseClick(findChild(dialog, "newAccountsLater"))
        tryCompare(dialog, "visible", false, 5000)
        compare(router.calls, [])
        App.locale.select("fa")
        state.newAccountsFound(["Home plan"])
        tryCompare(dialog, "opened", true, 5000)
        compare(dialog.title, "اکانت جدید در هالزلمور")
        mouseClick(findChild(dialog, "newAccountsChoose"))
        tryCompare(dialog, "visible", false, 5000)
        compare(router.calls, ["push /bot"])
        compare(state.closed, 2)
        App.locale.select("en")
    }
}
