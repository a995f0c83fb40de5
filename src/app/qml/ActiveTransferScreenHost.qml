import QtQuick
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The active-transfer screen on the transfer model: the active transfer, its newest snapshot and
// the running operation's state in, the screen's buttons out to the model.
ActiveTransferHost {
    id: host
    required property TindrelWindow shell
    readonly property TransferPort transfers: shell.transfers

    method: transfers.activeMethod
    direction: transfers.activeDirection
    outcome: transfers.activeOutcome
    sourceFiles: transfers.activeSourceFiles
    started: transfers.activeStarted
    progress: transfers.transferProgress
    stopping: transfers.stopping
    busy: transfers.busy
    progressText: transfers.progressText
    peerLinked: transfers.wirelessPeerCode.length > 0
    hasPackages: transfers.packageFiles.length > 0
    noticeText: transfers.hasNotice ? transfers.noticeText : ""
    noticeIsError: transfers.noticeIsError

    onCancelRequested: transfers.stopOperation()
    onDisconnectRequested: transfers.disconnectPeer()
    onDoneRequested: transfers.finishTransfer()
    onRevealPackagesRequested: transfers.revealPackages()
    onOpenRequested: (path) => transfers.openFile(path)
    onRevealRequested: (path) => transfers.revealFile(path)
    onSaveRequested: (path) => transfers.saveFileAs(path)
}
