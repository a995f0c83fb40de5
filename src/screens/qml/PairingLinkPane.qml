import QtQuick
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The send pane inside "Use a pairing link": the pane reads its presenter and calls the page
// functions below, which hand everything to the local-network port. The pane is its own page.
// While it is on screen the port lists its nearby receivers and checks the send code.
SendPane {
    id: linkPane
    required property var port
    page: linkPane
    readonly property var view: SetupView {
        method: "Wireless"
        direction: "Send"
        hasRelay: false
        wirelessRequiresPlan: false
        busy: linkPane.port.busy
        hasSelection: linkPane.port.selectedFiles.length > 0
        sendCode: linkPane.port.sendCode
        receiverStatus: linkPane.port.receiverStatus
    }
    readonly property var nearbyReceivers: linkPane.port.receivers
    readonly property string chosenReceiver: linkPane.port.chosenReceiver
    readonly property var selectedFiles: linkPane.port.selectedFiles
    readonly property var packageFiles: []
    function sendCodeEdited(code) { linkPane.port.editSendCode(code) }
    function pasteRequested() { linkPane.port.pasteSendCode() }
    function chooseRequested() { linkPane.port.chooseFiles() }
    function removeRequested(path) { linkPane.port.removeSelectedFile(path) }
    function sendRequested() { linkPane.port.sendFiles() }
    function openRequested(path) { linkPane.port.openFile(path) }
    function revealRequested(path) { linkPane.port.revealFile(path) }
    function receiverChosen(id) { linkPane.port.chooseReceiver(id) }
    function linkAccountRequested() { }
    function revealPackagesRequested() { }

    Component.onCompleted: port.sendPaneShown = true
    Component.onDestruction: port.sendPaneShown = false
}
