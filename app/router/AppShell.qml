import QtQuick
import QtQuick.Controls
import Zelmor
import Zelmor.Core
import Zelmor.Bot

// The one shell route: every location shows inside the desktop frame, which stays while the
// pages inside it change. The route table (`Routes`) names each location's screen and the
// properties it is created with; rail destinations switch without a transition, the rest slide.
Item {
    id: shell

    readonly property alias stack: stack

    function show(location, mode) {
        const page = Routes.page(location)
        const operation = page.rail ? StackView.Immediate : StackView.Transition
        if (mode === Navigation.Push) {
            stack.push(page.url, page.properties, operation)
        } else if (mode === Navigation.Pop) {
            stack.pop(operation)
        } else {
            stack.replace(null, page.url, page.properties, operation)
        }
    }

    DesktopShell {
        anchors.fill: parent
        path: App.router.path

        // The welcome and new-account prompts appear over whichever page is open.
        AccountPrompts {
            anchors.fill: parent

            StackView {
                id: stack
                anchors.fill: parent
            }
        }
    }

    Shortcut {
        sequences: [StandardKey.Back, "Esc"]
        onActivated: App.router.back()
    }

    Connections {
        target: App.router
        function onNavigated(location, mode) { shell.show(location, mode) }
    }

    Component.onCompleted: {
        const locations = App.router.locations()
        for (let i = 0; i < locations.length; ++i) {
            const page = Routes.page(locations[i])
            stack.push(page.url, page.properties, StackView.Immediate)
        }
    }
}
