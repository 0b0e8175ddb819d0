import QtQuick
import Zelmor
import Zelmor.Core

// The home's connect control over the app's VPN state: the latest snapshot (disconnected with
// nothing elapsed before the first one) and the connection controller's busy flag.
ConnectControl {
    // The state holders; the home passes the app's, tests pass their own.
    property var vpnState: App.vpnState
    property var connection: App.connection

    phase: vpnState && vpnState.phase ? vpnState.phase : "disconnected"
    elapsedMs: vpnState ? vpnState.elapsedMs : 0
    busyFlag: connection ? connection.loading : false
    desktopLook: true
}
