import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// Linked with a device on the local network: choose and send files, the file arriving from it
// with its cancel, the disconnect, and the files received so far; the side cards explain the link,
// beside the main column or under it where the two do not both fit.
GridLayout {
    id: connected
    required property var port
    readonly property bool sideBySide: ScreenColumns.sideBySide(width, ScreenColumns.sideWidth)
    objectName: "macConnectedPanel"
    columns: sideBySide ? 2 : 1
    columnSpacing: ScreenColumns.spacing
    rowSpacing: ScreenColumns.spacing
    Layout.fillWidth: true

    ColumnLayout {
        objectName: "macConnectedMainColumn"
        spacing: 13
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop

        IconLabel {
            objectName: "macVerifiedReceiver"
            icon: "check_circle"
            text: "Connected over Wi-Fi"
            pixelSize: 22
            bold: true
            color: Corvalith.accent
        }
        Text {
            text: "Either device can send. The connection expires after five minutes of inactivity."
            font.pixelSize: Corvalith.body
            color: Corvalith.secondaryInk
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        SymbolButton {
            objectName: "macChooseFiles"
            enabled: !connected.port.busy
            symbol: "folder"
            text: "Choose files…"
            onClicked: connected.port.chooseFiles()
        }
        // Only the rows on screen exist; more than six scroll inside the list.
        FileList {
            objectName: "macSelectedFiles"
            visible: count > 0
            model: connected.port.selectedFiles
            delegate: FileRow {
                required property string modelData
                objectName: "macSelectedFile"
                width: ListView.view.width
                path: modelData
                encrypted: false
                canRemove: true
                enabled: !connected.port.busy
                onOpenRequested: connected.port.openFile(path)
                onRevealRequested: connected.port.revealFile(path)
                onRemoveRequested: connected.port.removeSelectedFile(path)
            }
        }
        AccentButton {
            objectName: "macSendFiles"
            text: "Send encrypted files"
            enabled: !connected.port.busy && connected.port.selectedFiles.length > 0
            onClicked: connected.port.sendFiles()
        }
        ColumnLayout {
            visible: connected.port.incomingFile
            spacing: 6
            Layout.fillWidth: true
            Text {
                text: "Receiving encrypted file"
                font.pixelSize: Corvalith.subheadline
                color: Corvalith.ink
            }
            TintedProgressBar {
                id: incomingBar
                objectName: "macIncomingFile"
                property real fraction: connected.port.incomingFraction
                from: 0
                to: 1
                value: fraction
                Layout.fillWidth: true
                Accessible.name: "Receiving encrypted file"
                background: Rectangle { implicitHeight: 6; radius: 3; color: Corvalith.hairline }
                contentItem: Item {
                    implicitHeight: 6
                    Rectangle {
                        width: parent.width * incomingBar.visualPosition
                        height: parent.height
                        radius: 3
                        color: Corvalith.accent
                    }
                }
            }
            BorderedButton {
                objectName: "macCancelIncoming"
                text: "Cancel transfer"
                palette.buttonText: Corvalith.error
                onClicked: connected.port.cancelIncomingFile()
            }
        }
        BorderedButton {
            objectName: "macDisconnect"
            text: "Disconnect"
            palette.buttonText: Corvalith.error
            onClicked: connected.port.disconnectPeer()
        }
        ReceivedFileList { port: connected.port }
    }
    ColumnLayout {
        objectName: "macConnectedSideCards"
        spacing: 12
        Layout.fillWidth: !connected.sideBySide
        Layout.preferredWidth: connected.sideBySide ? ScreenColumns.sideWidth : -1
        Layout.maximumWidth: connected.sideBySide ? ScreenColumns.sideWidth : Number.POSITIVE_INFINITY
        Layout.alignment: Qt.AlignTop
        InfoRow {
            icon: "create_new_folder"
            title: "Incoming files"
            text: "New files appear here automatically while connected."
        }
        InfoRow {
            icon: "timer"
            title: "Connection lifetime"
            text: "An idle connection ends after five minutes. Active transfers stay connected."
        }
    }
}
