import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The retry after a failed check for files, and the files received so far on the local network,
// each with open, show and save.
ColumnLayout {
    id: section
    required property var port
    visible: port.showsRetry || port.restored.count > 0
    spacing: 8
    Layout.fillWidth: true
    BorderedButton {
        objectName: "macCheckForFiles"
        visible: section.port.showsRetry
        enabled: !section.port.busy
        text: "Retry opening files"
        onClicked: section.port.retryOpening()
    }
    ColumnLayout {
        objectName: "macReceivedFiles"
        visible: section.port.restored.count > 0
        spacing: 8
        Layout.fillWidth: true
        Rectangle { implicitHeight: 1; color: Corvalith.hairline; Layout.fillWidth: true }
        Text {
            text: "Received files"
            font.pixelSize: Corvalith.headline
            font.weight: Font.DemiBold
            color: Corvalith.ink
        }
        // Only the rows on screen exist, so a history of hundreds of thousands of files costs a
        // few rows. Up to six rows show in full; more scroll here.
        FileList {
            objectName: "macReceivedFileList"
            model: section.port.restored
            delegate: FileRow {
                required property string localPath
                objectName: "macReceivedFile"
                width: ListView.view.width
                path: localPath
                encrypted: false
                canSave: true
                onOpenRequested: section.port.openFile(path)
                onRevealRequested: section.port.revealFile(path)
                onSaveRequested: section.port.saveFileAs(path)
            }
        }
    }
}
