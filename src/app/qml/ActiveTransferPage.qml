import QtQuick
import QtQuick.Layouts
import Tindrel.App

// The active-transfer screen of the transfer screens, bound to the window and the model.
Loader {
    id: page
    required property TindrelWindow shell
    Layout.fillWidth: true
    source: "qrc:/Tindrel/Screens/ActiveTransferHost.qml"
    onLoaded: {
        item.width = Qt.binding(() => page.width)
        item.method = Qt.binding(() => page.shell.method)
        item.direction = Qt.binding(() => page.shell.direction)
        item.busy = Qt.binding(() => page.shell.transfers.busy)
        item.progressText = Qt.binding(() => page.shell.transfers.progressText)
        item.peerLinked = Qt.binding(() => page.shell.transfers.wirelessPeerCode.length > 0)
        item.noticeText = Qt.binding(() => page.shell.transfers.hasNotice
                                           ? page.shell.transfers.noticeText : "")
    }
    implicitHeight: item ? item.implicitHeight : 0
}
