import QtQuick
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The local-network Transfer page bound to the window's port; "Use a cable" goes through the
// window, which owns the page's method and direction.
LocalNetworkPage {
    id: host
    required property TindrelWindow shell
    port: shell.localNetwork
    onUseCableRequested: shell.showTransfer("Cable", "Send")
}
