import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The Activity page: the history grouped by day, narrowed by the filter chips, and the selected
// transfer's details beside it.
ColumnLayout {
    id: page
    required property TindrelWindow shell
    readonly property ActivityPresenter activity: shell.pages.activity
    objectName: "macActivityPage"
    spacing: 15

    PageHeader { title: "Transfer history"; subtitle: "Review incoming and outgoing transfers." }
    NoticeLabel { transfers: page.shell.transfers }

    Row {
        spacing: 7
        Repeater {
            model: page.activity.filters
            FilterChip {
                required property string modelData
                objectName: "macHistoryFilter" + modelData
                text: modelData
                current: page.activity.filter === modelData
                onClicked: page.activity.chooseFilter(modelData)
            }
        }
    }

    RowLayout {
        spacing: 16
        Layout.fillWidth: true

        Column {
            id: list
            objectName: "macHistoryList"
            spacing: 9
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            // Until the history is read there is nothing to say of it: no "No transfers yet".
            Row {
                objectName: "macHistoryLoading"
                visible: page.activity.loading
                spacing: 9
                TintedBusyIndicator {
                    running: parent.visible
                    implicitWidth: 18
                    implicitHeight: 18
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: page.activity.loadingText
                    font.pixelSize: Corvalith.subheadline
                    color: Corvalith.secondaryInk
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            InfoRow {
                objectName: "macHistoryEmpty"
                visible: page.activity.empty
                width: list.width
                icon: "schedule"
                title: "No transfers yet"
                text: "Files you send and receive will appear here."
            }
            Repeater {
                model: page.activity.days
                Column {
                    id: day
                    required property var modelData
                    spacing: 9
                    width: list.width
                    Text {
                        objectName: "macHistoryDay"
                        text: day.modelData.title
                        font.pixelSize: Corvalith.headline
                        font.weight: Font.DemiBold
                        color: Corvalith.ink
                    }
                    Repeater {
                        model: day.modelData.rows
                        HistoryRow {
                            required property var modelData
                            objectName: "macHistoryRow"
                            width: day.width
                            record: modelData
                            onClicked: page.activity.select(modelData.id)
                        }
                    }
                }
            }
        }

        PlainCard {
            objectName: "macHistoryDetail"
            visible: page.activity.hasSelection
            padding: 14
            spacing: 10
            Layout.fillWidth: false
            Layout.preferredWidth: 220
            Layout.alignment: Qt.AlignTop
            Text {
                text: "Selected transfer"
                font.pixelSize: Corvalith.headline
                font.weight: Font.DemiBold
                color: Corvalith.ink
            }
            // A few lines at most, cut in the middle, made from only the names that can show;
            // the names in the tooltip and for accessibility.
            Text {
                objectName: "macHistoryDetailNames"
                readonly property string names: page.activity.detailNames
                text: {
                    // Made again when the selected entry changes.
                    void page.activity.selection
                    return page.activity.detailNamesLine(font, width, FileNames.linesWithoutLimit)
                }
                font.pixelSize: Corvalith.caption
                color: Corvalith.secondaryInk
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.name: names
                ToolTip.visible: namesHover.hovered && text !== names
                ToolTip.text: names
                ToolTip.delay: 600
                HoverHandler { id: namesHover }
            }
            FileList {
                objectName: "macHistoryFiles"
                visible: count > 0
                model: page.activity.detailFiles
                delegate: FileRow {
                    required property var model
                    objectName: "macHistoryFile"
                    width: ListView.view.width
                    path: model.path
                    encrypted: model.encrypted
                    canSave: true
                    onOpenRequested: page.shell.transfers.openFile(path)
                    onRevealRequested: page.shell.transfers.revealFile(path)
                    onSaveRequested: page.shell.transfers.saveFileAs(path)
                }
            }
            BorderedButton {
                objectName: "macHistoryShowInFolder"
                visible: page.activity.detailFileCount > 0
                text: "Show in Folder"
                onClicked: page.activity.showInFolder()
            }
            BorderedButton {
                objectName: "macHistoryConnectAgain"
                text: "Connect again"
                onClicked: page.shell.showTransfer("Wireless", "Send")
            }
        }
    }
}
