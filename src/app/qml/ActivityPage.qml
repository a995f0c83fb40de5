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
            // A few lines at most, cut in the middle; the whole names in the tooltip and for
            // accessibility.
            Text {
                objectName: "macHistoryDetailNames"
                readonly property string names: page.activity.detailNames
                text: FileNames.elide(names, font, width, FileNames.linesWithoutLimit)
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
            Repeater {
                model: page.activity.detailFiles
                FileRow {
                    required property var modelData
                    objectName: "macHistoryFile"
                    path: modelData.path
                    encrypted: modelData.encrypted
                    canSave: true
                    onOpenRequested: page.shell.transfers.openFile(path)
                    onRevealRequested: page.shell.transfers.revealFile(path)
                    onSaveRequested: page.shell.transfers.saveFileAs(path)
                }
            }
            BorderedButton {
                objectName: "macHistoryShowInFolder"
                visible: page.activity.detailFiles.length > 0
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
