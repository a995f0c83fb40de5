import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The Transfer page, in its first form: the method and direction, the pairing code to send to,
// the notice and the received files.
ColumnLayout {
    id: page
    required property TindrelWindow shell
    readonly property TransferPort transfers: shell.transfers
    objectName: "macTransferPage"
    spacing: 19
    PageHeader {
        title: page.shell.method === "Cable" ? "Cable transfer" : "Wireless transfer"
        subtitle: page.shell.direction === "Send" ? "Send files to another device."
                                                  : "Receive files from another device."
    }
    LinkAccountPrompt {
        visible: page.shell.method === "Wireless" && page.transfers.wirelessRequiresPlan
        shell: page.shell
    }
    ColumnLayout {
        visible: page.shell.direction === "Send"
        spacing: 8
        Layout.fillWidth: true
        Text {
            text: "Receiver's pairing code"
            font.pixelSize: Corvalith.subheadline
            font.weight: Font.DemiBold
            color: Corvalith.ink
        }
        TextField {
            objectName: "macSendPairingCode"
            text: page.transfers.sendCode
            placeholderText: "Paste the pairing code"
            echoMode: TextInput.Password
            Layout.fillWidth: true
            Layout.maximumWidth: 560
            onTextEdited: page.transfers.setSendCode(text)
        }
    }
    NoticeLabel { transfers: page.transfers }
    ColumnLayout {
        visible: page.transfers.restoredFiles.length > 0
        spacing: 8
        Layout.fillWidth: true
        Text {
            text: "Received files"
            font.pixelSize: Corvalith.headline
            font.weight: Font.DemiBold
            color: Corvalith.ink
        }
        Repeater {
            model: page.transfers.restoredFiles
            delegate: FileRow {
                required property string modelData
                path: modelData
                canSave: true
                Layout.maximumWidth: 560
                onOpenRequested: page.transfers.openFile(path)
                onRevealRequested: page.transfers.revealFile(path)
                onSaveRequested: page.transfers.saveFileAs(path)
            }
        }
    }
}
