import QtQuick
import Zelmor
import QtQuick.Controls

// The one shell route: every location shows inside the desktop frame, which stays while the
// pages inside it change. Rail destinations switch without a transition; the rest slide.
Item {
    id: shell

    readonly property alias stack: stack

    readonly property var screens: ({
        "DesktopHome": homeScreen,
        "ServersPage": serversScreen,
        "DesktopAccounts": accountsScreen,
        "AccountDetailsPage": accountDetailsScreen,
        "SettingsPage": settingsScreen,
        "LoginPage": loginScreen,
        "ProductsPage": productsScreen,
        "InboxScreen": inboxScreen,
        "SmartConnectPage": smartScreen,
        "InformationPage": informationScreen,
        "BotPage": botScreen,
        "SubscriptionsPage": subscriptionsScreen,
        "RouteErrorPage": errorScreen
    })

    // Route parameters become the page's input properties.
    function properties(page) {
        const params = page.params
        switch (page.screen) {
        case "ServersPage": return { "category": params.category }
        case "AccountDetailsPage": return { "accountId": params.id }
        case "InformationPage": return { "form": params.form }
        default: return {}
        }
    }

    function show(page, mode) {
        const screen = screens[page.screen]
        const operation = page.instant ? StackView.Immediate : StackView.Transition
        if (mode === AppRouter.Push) {
            stack.push(screen, properties(page), operation)
        } else if (mode === AppRouter.Pop) {
            stack.pop(operation)
        } else {
            stack.replace(null, screen, properties(page), operation)
        }
    }

    DesktopShell {
        anchors.fill: parent
        path: App.router.path

        StackView {
            id: stack
            anchors.fill: parent
        }
    }

    Shortcut {
        sequences: [StandardKey.Back, "Esc"]
        onActivated: App.router.pop()
    }

    Connections {
        target: App.router
        function onNavigated(page, mode) { shell.show(page, mode) }
    }

    Component.onCompleted: {
        const pages = App.router.pages()
        for (let i = 0; i < pages.length; ++i) {
            stack.push(screens[pages[i].screen], properties(pages[i]), StackView.Immediate)
        }
    }

    Component { id: homeScreen; DesktopHome {} }
    Component { id: serversScreen; ServersPage {} }
    Component { id: accountsScreen; DesktopAccounts {} }
    Component { id: accountDetailsScreen; AccountDetailsPage {} }
    Component { id: settingsScreen; SettingsPage {} }
    Component { id: loginScreen; LoginPage {} }
    Component { id: productsScreen; ProductsPage {} }
    Component { id: inboxScreen; InboxScreen {} }
    Component { id: smartScreen; SmartConnectPage {} }
    Component { id: informationScreen; InformationPage {} }
    Component { id: botScreen; BotPage {} }
    Component { id: subscriptionsScreen; SubscriptionsPage {} }
    Component { id: errorScreen; RouteErrorPage {} }
}
