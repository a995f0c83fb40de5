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

    // The title takes what the buttons leave and wraps there: in the smallest window a long title
    // ("Ready for the file manager") would otherwise push "Done" out of sight.
    RowLayout {
        spacing: 15
        Layout.fillWidth: true
        ColumnLayout {
            spacing: 5
            Layout.fillWidth: true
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
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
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
                // Large counts and a long estimate share a narrow card: the totals wrap.
                Text {
                    objectName: "macTransferTotals"
                    text: screen.view.totalsText
                    wrapMode: Text.Wrap
                    font.pixelSize: Corvalith.subheadline
                    color: Corvalith.secondaryInk
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "macTransferTimeLeft"
                    text: screen.view.timeLeftText
                    visible: text.length > 0
                    font.pixelSize: Corvalith.subheadline
                    color: Corvalith.secondaryInk
                    Layout.alignment: Qt.AlignRight | Qt.AlignTop
                }
            }
            // While the operation reports: its phase, or "Stopping…". Otherwise the notice.
            Text {
                id: statusLine
                objectName: "macTransferStatus"
                readonly property bool operating: screen.view.running && screen.progressText.length > 0
                visible: operating
                text: screen.stopping ? "Stopping…"
                                      : (screen.view.snapshotPhase.length > 0 ? screen.view.snapshotPhase
                                                                              : screen.progressText)
                wrapMode: Text.Wrap
                font.pixelSize: Corvalith.subheadline
                color: Corvalith.secondaryInk
                Layout.fillWidth: true
            }
            NoticeLabel {
                text: statusLine.operating ? "" : screen.noticeText
                isError: screen.noticeIsError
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

    // The file rows, made only as they scroll into sight. The screen lies in the window's scroll
    // view, which would otherwise make every row of a long transfer at once: the list covers just
    // the part of itself that the scroll view shows and draws the rows that fall there. Rows are
    // all of one height, so the list knows its full height without making them.
    Item {
        id: fileList
        objectName: "macFileProgressList"
        Layout.fillWidth: true
        readonly property int spacing: 15
        // Measured on the first row made; until then a close guess.
        property real rowHeight: 100
        readonly property int count: rows.count
        implicitHeight: count > 0 ? count * (rowHeight + spacing) - spacing : 0
        // The nearest scroll view around the screen; none when the screen is shown on its own.
        property Flickable scroller: null

        function findScroller() {
            for (let item = fileList.parent; item; item = item.parent) {
                if (item instanceof Flickable) return item
            }
            return null
        }
        // Puts the list over the part of this item that the scroll view shows.
        function place() {
            let top = 0
            let bottom = height
            if (scroller) {
                const at = fileList.mapToItem(scroller.contentItem, 0, 0).y
                top = Math.min(height, Math.max(0, scroller.contentY - at))
                bottom = Math.max(top, Math.min(height, scroller.contentY + scroller.height - at))
            }
            rows.y = top
            rows.height = bottom - top
            rows.contentY = rows.originY + top
        }
        Component.onCompleted: {
            scroller = findScroller()
            place()
        }
        onHeightChanged: place()
        onYChanged: place()
        onCountChanged: place()
        Connections {
            target: fileList.scroller
            function onContentYChanged() { fileList.place() }
            function onHeightChanged() { fileList.place() }
        }

        ListView {
            id: rows
            width: parent.width
            interactive: false
            spacing: fileList.spacing
            // Rows scrolled away are kept for the rows scrolling in, rather than made anew.
            reuseItems: true
            model: screen.view.files
            delegate: ColumnLayout {
                id: fileItem
                required property int index
                required property string name
                required property string progressName
                required property string shownPath
                required property real fraction
                required property string percent
                required property string stateText
                width: ListView.view ? ListView.view.width : 0
                spacing: 5
                Component.onCompleted: fileList.rowHeight = implicitHeight
                onImplicitHeightChanged: fileList.rowHeight = implicitHeight
                Loader {
                    Layout.fillWidth: true
                    // Both kinds of row take one height, so every row of the list has the same.
                    Layout.preferredHeight: 66
                    sourceComponent: fileItem.shownPath.length > 0 ? shownFile : packageRow
                    Component {
                        id: shownFile
                        FileRow {
                            path: fileItem.shownPath
                            encrypted: false
                            canSave: screen.view.direction === "Receive" && !screen.busy
                            onOpenRequested: screen.openRequested(path)
                            onRevealRequested: screen.revealRequested(path)
                            onSaveRequested: screen.saveRequested(path)
                        }
                    }
                    Component {
                        id: packageRow
                        EncryptedFileRow { name: fileItem.name }
                    }
                }
                TintedProgressBar {
                    objectName: "macFileTransferProgress"
                    palette.dark: Corvalith.accent
                    Accessible.name: "Progress for " + fileItem.progressName
                    value: fileItem.fraction
                    Layout.fillWidth: true
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        objectName: "macFileTransferState"
                        text: fileItem.stateText
                        font.pixelSize: Corvalith.caption
                        color: Corvalith.secondaryInk
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "macFileTransferPercent"
                        text: fileItem.percent
                        font.pixelSize: Corvalith.caption
                        font.weight: Font.DemiBold
                        color: Corvalith.secondaryInk
                    }
                }
            }
        }
    }
}
