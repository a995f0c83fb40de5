import QtQuick
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The Transfer set-up page on the window and the transfer model: the page's presenter reads the
// window's and the model's values, and its requests go to the window (pickers, navigation) or to
// the model (everything else). The nearby list stays empty here: nearby receivers are browsed only
// on the local-network page.
TransferSetupPage {
    id: host
    required property TindrelWindow shell
    readonly property TransferPort transfers: shell.transfers
    // Whether the send pane's receiver status shows, which is when the receiver check runs.
    readonly property bool receiverStatusShown: visible && view.showsLocalNetworkParts
                                                && view.body === "sendPane"
    property bool alive: true

    view.method: shell.method
    view.direction: shell.direction
    view.hasRelay: !transfers.localNetworkMode
    view.wirelessRequiresPlan: transfers.wirelessRequiresPlan
    view.wirelessRestoreFailed: transfers.wirelessRestoreFailed
    view.busy: transfers.busy
    view.stopping: transfers.stopping
    view.progressText: transfers.progressText
    view.hasSelection: transfers.selectedFiles.length > 0
    view.sendCode: transfers.sendCode
    view.accountLinked: shell.accountLinked
    view.allowanceNeedsLink: shell.allowanceNeedsLink
    view.hasPackages: transfers.packageFiles.length > 0
    view.receiverStatus: shell.pairingStatus

    selectedFiles: transfers.selectedFiles
    packageFiles: transfers.packageFiles
    restoredFiles: transfers.restored
    receiveCode: shell.method === "Cable" ? transfers.cableReceiveCode : transfers.wirelessReceiveCode
    noticeText: transfers.hasNotice ? transfers.noticeText : ""
    noticeIsError: transfers.noticeIsError
    linkPrompt: Component { LinkAccountPrompt { shell: host.shell } }
    // The receive card's QR popover is the window's: its flag is shared with the connect page.
    showingCodeQR: shell.showingCodeQR
    onShowingCodeQRRequested: (showing) => shell.showingCodeQR = showing

    onReceiverStatusShownChanged: if (alive) shell.receiverCheckShown = receiverStatusShown
    Component.onCompleted: shell.receiverCheckShown = receiverStatusShown
    Component.onDestruction: {
        alive = false
        shell.receiverCheckShown = false
    }

    onMethodPicked: (method) => shell.setMethod(method)
    onDirectionPicked: (direction) => shell.setDirection(direction)
    onCancelRequested: transfers.stopOperation()
    onSendCodeEdited: (code) => transfers.setSendCode(code)
    onPasteRequested: transfers.pasteCode()
    onChooseRequested: transfers.chooseFiles()
    onRemoveRequested: (path) => transfers.removeSelectedFile(path)
    onSendRequested: transfers.send(shell.method)
    onLinkAccountRequested: shell.showPage("Settings")
    onRevealPackagesRequested: transfers.revealPackages()
    onCreateCodeRequested: transfers.createPairingCode(shell.method)
    onCopyCodeRequested: (code) => transfers.copyCode(code)
    onCollectRequested: transfers.collect(shell.method)
    onRetryRequested: transfers.retryRestore()
    onOpenRequested: (path) => transfers.openFile(path)
    onRevealRequested: (path) => transfers.revealFile(path)
    onSaveRequested: (path) => transfers.saveFileAs(path)
}
