import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The active-transfer screen: title, overall progress with totals and time left, one row per
// file, and stop, disconnect and done. Every value comes from the presenter; the screen only lays
// it out and hands the buttons' presses on.
ColumnLayout {
    id: screen
    required property ActiveTransferView view
    property bool stopping: false
    property bool busy: false
    property string progressText: ""
    property bool peerLinked: false
    property bool hasPackages: false
    property string noticeText: ""
    property bool noticeIsError: false
    signal cancelRequested()
    signal disconnectRequested()
    signal doneRequested()
    signal revealPackagesRequested()
    signal openRequested(string path)
    signal revealRequested(string path)
    signal saveRequested(string path)

    objectName: "macActiveTransferScreen"
    spacing: 20
    // Read once per change of the presenter, for all rows.
    readonly property var rows: view.rows

    RowLayout {
        spacing: 15
        Layout.fillWidth: true
        ColumnLayout {
            spacing: 5
            IconLabel {
                icon: screen.view.method === "Cable" ? "cable" : "wifi"
                text: screen.view.method
                bold: true
                color: Corvalith.accent
            }
            Text {
                objectName: "macActiveTransferTitle"
                text: screen.view.title
                font.pixelSize: 34
                font.bold: true
                font.letterSpacing: -0.8
                color: Corvalith.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
        Item { Layout.fillWidth: true }
        BorderedButton {
            objectName: "macCancelTransfer"
            text: "Cancel"
            Accessible.name: text
            visible: screen.view.running
            enabled: !screen.stopping
            onClicked: screen.cancelRequested()
        }
        BorderedButton {
            objectName: "macDisconnectTransfer"
            text: "Disconnect"
            Accessible.name: text
            visible: screen.view.running && screen.view.method === "Wireless" && screen.peerLinked
            palette.buttonText: Corvalith.error
            onClicked: screen.disconnectRequested()
        }
        AccentButton {
            objectName: "macFinishTransfer"
            text: "Done"
            visible: !screen.view.running
            enabled: !screen.busy
            onClicked: screen.doneRequested()
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: overall.implicitHeight + 30
        radius: 16
        color: Corvalith.surface
        HairlineBorder { cornerRadius: 16 }
        ColumnLayout {
            id: overall
            anchors.fill: parent
            anchors.margins: 15
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "Overall progress"
                    font.pixelSize: Corvalith.headline
                    font.weight: Font.DemiBold
                    color: Corvalith.ink
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "macOverallTransferPercent"
                    visible: screen.view.hasEntries
                    text: screen.view.overallPercent
                    font.pixelSize: 27
                    font.weight: Font.DemiBold
                    color: Corvalith.ink
                }
            }
            TintedProgressBar {
                objectName: "macOverallTransferProgress"
                readonly property string percentText: screen.view.overallPercent
                palette.dark: Corvalith.accent
                Accessible.name: "Overall transfer progress"
                visible: screen.view.hasEntries
                value: screen.view.overallFraction
                Layout.fillWidth: true
            }
            TintedProgressBar {
                objectName: "macPreparingTransferProgress"
                Accessible.name: "Preparing transfer progress"
                visible: !screen.view.hasEntries && screen.view.running
                indeterminate: true
                Layout.fillWidth: true
            }
            RowLayout {
                visible: screen.view.hasEntries
                Layout.fillWidth: true
                Text {
                    objectName: "macTransferTotals"
                    text: screen.view.totalsText
                    font.pixelSize: Corvalith.subheadline
                    color: Corvalith.secondaryInk
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "macTransferTimeLeft"
                    text: screen.view.timeLeftText
                    visible: text.length > 0
                    font.pixelSize: Corvalith.subheadline
                    color: Corvalith.secondaryInk
                }
            }
            Text {
                objectName: "macTransferStatus"
                readonly property bool operating: screen.view.running && screen.progressText.length > 0
                visible: text.length > 0
                text: operating ? (screen.stopping ? "Stopping…"
                                   : (screen.view.snapshotPhase.length > 0 ? screen.view.snapshotPhase
                                                                           : screen.progressText))
                                : screen.noticeText
                wrapMode: Text.Wrap
                font.pixelSize: Corvalith.subheadline
                color: !operating && screen.noticeIsError ? Corvalith.error : Corvalith.secondaryInk
                Layout.fillWidth: true
            }
            BorderedButton {
                objectName: "macRevealTransferPackages"
                text: "Show packages in folder"
                Accessible.name: text
                visible: screen.view.outcome === "finished" && screen.view.method === "Cable"
                         && screen.view.direction === "Send" && screen.hasPackages
                onClicked: screen.revealPackagesRequested()
            }
        }
    }

    ColumnLayout {
        spacing: 15
        Layout.fillWidth: true
        // Rows are made per index and read their values by it, so a new snapshot updates them in
        // place; only a change of the row count makes or removes rows.
        Repeater {
            model: screen.rows.length
            delegate: ColumnLayout {
                id: fileItem
                required property int index
                readonly property var row: screen.rows[index] || ({})
                spacing: 5
                Layout.fillWidth: true
                Loader {
                    Layout.fillWidth: true
                    sourceComponent: (fileItem.row.shownPath || "").length > 0 ? shownFile : packageRow
                    Component {
                        id: shownFile
                        FileRow {
                            path: fileItem.row.shownPath
                            encrypted: false
                            canSave: screen.view.direction === "Receive" && !screen.busy
                            onOpenRequested: screen.openRequested(path)
                            onRevealRequested: screen.revealRequested(path)
                            onSaveRequested: screen.saveRequested(path)
                        }
                    }
                    Component {
                        id: packageRow
                        EncryptedFileRow { name: fileItem.row.name }
                    }
                }
                TintedProgressBar {
                    objectName: "macFileTransferProgress"
                    palette.dark: Corvalith.accent
                    Accessible.name: "Progress for " + fileItem.row.name
                    value: fileItem.row.fraction
                    Layout.fillWidth: true
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        objectName: "macFileTransferState"
                        text: fileItem.row.state
                        font.pixelSize: Corvalith.caption
                        color: Corvalith.secondaryInk
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "macFileTransferPercent"
                        text: fileItem.row.percent
                        font.pixelSize: Corvalith.caption
                        font.weight: Font.DemiBold
                        color: Corvalith.secondaryInk
                    }
                }
            }
        }
    }
}
