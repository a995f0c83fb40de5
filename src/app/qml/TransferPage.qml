import QtQuick
import QtQuick.Layouts
import Tindrel.App

// The Transfer page: the transfer screens' set-up page, bound to the window and the model.
Loader {
    id: page
    required property TindrelWindow shell
    readonly property TransferPort transfers: shell.transfers
    objectName: "macTransferPage"
    Layout.fillWidth: true
    source: "qrc:/Tindrel/Screens/TransferSetupPage.qml"
    onLoaded: {
        item.width = Qt.binding(() => page.width)
        item.view.method = Qt.binding(() => page.shell.method)
        item.view.direction = Qt.binding(() => page.shell.direction)
        item.view.hasRelay = Qt.binding(() => !page.transfers.localNetworkMode)
        item.view.wirelessRequiresPlan = Qt.binding(() => page.transfers.wirelessRequiresPlan)
        item.view.busy = Qt.binding(() => page.transfers.busy)
        item.view.progressText = Qt.binding(() => page.transfers.progressText)
        item.view.sendCode = Qt.binding(() => page.transfers.sendCode)
        item.view.accountLinked = Qt.binding(() => page.shell.accountLinked)
        item.restoredFiles = Qt.binding(() => page.transfers.restoredFiles)
        item.noticeText = Qt.binding(() => page.transfers.hasNotice ? page.transfers.noticeText : "")
        item.noticeIsError = Qt.binding(() => page.transfers.noticeIsError)
    }
    implicitHeight: item ? item.implicitHeight : 0
    Connections {
        target: page.item
        function onMethodPicked(method) { page.shell.showTransfer(method, page.shell.direction) }
        function onDirectionPicked(direction) { page.shell.showTransfer(page.shell.method, direction) }
        function onSendCodeEdited(code) { page.transfers.setSendCode(code) }
        function onLinkAccountRequested() { page.shell.showPage("Settings") }
        function onOpenRequested(path) { page.transfers.openFile(path) }
        function onRevealRequested(path) { page.transfers.revealFile(path) }
        function onSaveRequested(path) { page.transfers.saveFileAs(path) }
    }
}
