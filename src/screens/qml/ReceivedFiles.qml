import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The retry button after a failed check on the local network, and the files received so far.
ColumnLayout {
    id: section
    required property var page
    readonly property var setup: page.view
    spacing: 8
    Layout.fillWidth: true
    BorderedButton {
        objectName: "macCheckForFiles"
        visible: section.setup.showsRetry
        enabled: !section.setup.busy
        text: "Retry opening files"
        onClicked: section.page.retryRequested()
    }
    ColumnLayout {
        objectName: "macReceivedFiles"
        visible: section.page.restoredFiles !== null && section.page.restoredFiles.count > 0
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
            model: section.page.restoredFiles
            delegate: FileRow {
                required property string localPath
                width: ListView.view.width
                path: localPath
                encrypted: false
                canSave: true
                onOpenRequested: section.page.openRequested(path)
                onRevealRequested: section.page.revealRequested(path)
                onSaveRequested: section.page.saveRequested(path)
            }
        }
    }
}
