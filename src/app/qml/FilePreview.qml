import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The preview of the transfer model's preview file: a picture, the start of a text, or the file's
// facts with a button that opens it in the default application, offered only when the desktop has
// an application for its type that can start (else, and when the application did not start or
// gave up at once, a line says so, and the file can be shown in its folder, where the file
// manager offers other applications).
// Closing it clears the model's preview file.
Popup {
    id: preview
    required property TransferPort transfers
    readonly property string path: transfers.previewPath
    readonly property string kind: path.length > 0 ? MacFiles.previewKind(path) : "other"
    readonly property MacFileFacts facts: MacFileFacts { path: preview.path }
    readonly property MacPreviewText previewText: MacPreviewText { path: preview.kind === "text" ? preview.path : "" }
    readonly property bool hasApplication: path.length > 0 && transfers.hasDefaultApplication(path)
    // Also when the application fails a moment after it started, which the model learns later.
    readonly property bool applicationFailed: transfers.previewApplicationFailed
    objectName: "macFilePreview"
    modal: true
    // Takes the keyboard focus when it opens, so Escape closes it.
    focus: true
    visible: path.length > 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: parent ? Math.min(parent.width - 60, 900) : 600
    height: parent ? Math.min(parent.height - 60, 700) : 500
    padding: 16
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: transfers.closePreview()
    background: Rectangle { radius: 14; color: Corvalith.surface; border.color: Corvalith.hairline }

    contentItem: ColumnLayout {
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: preview.facts.name
                font.pixelSize: Corvalith.headline
                font.weight: Font.DemiBold
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            BorderedButton {
                objectName: "macFilePreviewClose"
                text: "Close"
                onClicked: preview.close()
            }
        }
        Image {
            objectName: "macFilePreviewImage"
            visible: preview.kind === "image"
            source: preview.kind === "image" ? MacFiles.fileUrl(preview.path) : ""
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            sourceSize: Qt.size(1600, 1600)
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        ScrollView {
            visible: preview.kind === "text"
            Layout.fillWidth: true
            Layout.fillHeight: true
            TextArea {
                objectName: "macFilePreviewText"
                readOnly: true
                text: preview.previewText.text
                font.family: "monospace"
                wrapMode: TextEdit.Wrap
            }
        }
        ColumnLayout {
            visible: preview.kind === "other"
            spacing: 10
            Layout.fillWidth: true
            Layout.fillHeight: true
            Thumbnail { path: preview.path; encrypted: preview.facts.encrypted; side: 86 }
            // Fill the column's width rather than their own: facts that arrive after the column was
            // laid out would otherwise keep the empty width they were first given.
            Text {
                text: preview.facts.kind
                color: Corvalith.secondaryInk
                font.pixelSize: Corvalith.body
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            // Always in the column: shown once the size arrives, it kept the place it was first
            // laid out at, over the thumbnail.
            Text {
                text: preview.facts.size
                color: Corvalith.secondaryInk
                font.pixelSize: Corvalith.body
                Layout.fillWidth: true
            }
            BorderedButton {
                objectName: "macFilePreviewOpen"
                visible: preview.hasApplication && !preview.applicationFailed
                text: "Open with Default Application"
                onClicked: preview.transfers.openInDefaultApplication(preview.path)
            }
            Text {
                objectName: "macFilePreviewNoApplication"
                visible: !preview.hasApplication || preview.applicationFailed
                text: "No application could open this file."
                color: Corvalith.secondaryInk
                font.pixelSize: Corvalith.body
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            BorderedButton {
                objectName: "macFilePreviewReveal"
                visible: !preview.hasApplication || preview.applicationFailed
                text: "Show in Folder"
                // Closed first, as the file row's popover does: a notice that nothing could show
                // the file is then not hidden behind it.
                onClicked: {
                    const shown = preview.path
                    preview.close()
                    preview.transfers.revealFiles([shown])
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
