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
}
