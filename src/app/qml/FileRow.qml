import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// One file as a white card: thumbnail, name and detail line; clicking opens the file, the info
// button shows its facts, the context menu repeats the actions. Save and remove exist only where
// the caller offers them.
Rectangle {
    id: row
    required property string path
    property bool encrypted: MacFiles.isEncrypted(path)
    property bool canSave: false
    property bool canRemove: false
    // Read off the GUI thread: the detail line fills in when the answer comes.
    readonly property MacFileFacts facts: MacFileFacts { path: row.path }
    signal openRequested()
    signal revealRequested()
    signal saveRequested()
    signal removeRequested()

    Layout.fillWidth: true
    implicitHeight: 52 + 14
    radius: 11
    color: Corvalith.surface
    HairlineBorder { cornerRadius: 11 }

    function runAction(name) {
        if (name === "Open" || name === "Open file") row.openRequested()
        else if (name === "Show in Folder") row.revealRequested()
        else if (name === "Save As…") row.saveRequested()
        else if (name === "Remove from Selection") row.removeRequested()
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: {
            menuLoader.active = true
            menuLoader.item.popup()
        }
    }
    // Made on the first right click: a list of thousands of rows builds no menus up front.
    Loader {
        id: menuLoader
        active: false
        sourceComponent: Menu {
            objectName: "macFileRowMenu"
            parent: row
            Repeater {
                model: MacFiles.menuItems(row.encrypted, row.canSave, row.canRemove)
                delegate: MenuItem {
                    required property string modelData
                    objectName: "macFileRowMenuItem"
                    text: modelData
                    onTriggered: row.runAction(modelData)
                }
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 7
        spacing: 4
        AbstractButton {
            id: openTarget
            objectName: row.encrypted ? "" : "macOpenTransferFile"
            enabled: !row.encrypted
            Layout.fillWidth: true
            Layout.fillHeight: true
            Accessible.name: row.facts.name
            ToolTip.visible: !row.encrypted && hovered
            ToolTip.text: "Open " + row.facts.name
            ToolTip.delay: 600
            onClicked: row.openRequested()
            contentItem: RowLayout {
                spacing: 9
                Thumbnail { path: row.path; encrypted: row.encrypted; side: 38 }
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    Text {
                        objectName: "macFileRowName"
                        text: row.facts.name
                        font.pixelSize: Corvalith.subheadline
                        font.weight: Font.DemiBold
                        color: Corvalith.ink
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "macFileRowDetail"
                        text: row.facts.detail
                        font.pixelSize: Corvalith.caption
                        color: Corvalith.secondaryInk
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                }
            }
        }
        AbstractButton {
            id: infoButton
            objectName: "macFileInfoButton"
            implicitWidth: 24
            implicitHeight: 28
            Accessible.name: "Information about " + row.facts.name
            // The tooltip would stay over the popover it opened.
            ToolTip.visible: hovered && !(infoLoader.item && infoLoader.item.visible)
            ToolTip.text: "File information"
            ToolTip.delay: 600
            onClicked: {
                infoLoader.active = true
                const info = infoLoader.item
                info.opened ? info.close() : info.open()
            }
            contentItem: Icon { name: "info_outline"; size: 18; color: Corvalith.accent }
            // Made on the first press, with its large thumbnail: rows that are never asked
            // cost nothing.
            Loader {
                id: infoLoader
                active: false
                sourceComponent: infoPopover
            }
            Component {
                id: infoPopover
                Popup {
                    id: info
                    objectName: "macFileInfoPopover"
                    parent: infoButton
                    padding: 16
                    focus: true
                    // A press on the info button itself is left to its click, which closes the
                    // popover; a press anywhere else closes it at once.
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                    onAboutToShow: place()
                    onWidthChanged: if (visible) place()
                    onHeightChanged: if (visible) place()
                    // Beside the button, flipped or moved so all of it stays inside the window.
                    function place() {
                        const win = infoButton.Window.window
                        if (!win) return
                        const at = infoButton.mapToItem(null, 0, 0)
                        const spot = MacFiles.popoverPosition(
                            Qt.rect(at.x, at.y, infoButton.width, infoButton.height),
                            Qt.size(info.width, info.height), Qt.size(win.width, win.height))
                        info.x = spot.x - at.x
                        info.y = spot.y - at.y
                    }
                    // After the window's layouts have followed its new size.
                    Connections {
                        target: infoButton.Window.window
                        function onWidthChanged() { if (info.visible) Qt.callLater(info.place) }
                        function onHeightChanged() { if (info.visible) Qt.callLater(info.place) }
                    }
                    background: Rectangle {
                        radius: 10
                        color: Corvalith.surface
                        border.color: Corvalith.hairline
                    }
                    contentItem: ColumnLayout {
                        spacing: 12
                        width: Math.max(252, implicitWidth)
                        Thumbnail { path: row.path; encrypted: row.encrypted; side: 86 }
                        // Selectable, on a few lines at most, cut in the middle; the whole
                        // name in the tooltip and for accessibility.
                        TextEdit {
                            objectName: "macFileInfoName"
                            text: FileNames.elide(row.facts.name, font, width,
                                                  FileNames.linesWithoutLimit)
                            readOnly: true
                            selectByMouse: true
                            wrapMode: Text.Wrap
                            font.pixelSize: Corvalith.headline
                            font.weight: Font.DemiBold
                            Layout.maximumWidth: 320
                            Layout.fillWidth: true
                            Accessible.name: row.facts.name
                            ToolTip.visible: nameHover.hovered && text !== row.facts.name
                            ToolTip.text: row.facts.name
                            ToolTip.delay: 600
                            HoverHandler { id: nameHover }
                        }
                        Text {
                            objectName: "macFileInfoKind"
                            text: row.facts.kind
                            color: Corvalith.secondaryInk
                            font.pixelSize: Corvalith.body
                        }
                        Text {
                            visible: row.facts.size.length > 0
                            text: row.facts.size
                            color: Corvalith.secondaryInk
                            font.pixelSize: Corvalith.body
                        }
                        RowLayout {
                            Repeater {
                                model: MacFiles.popoverActions(row.encrypted, row.canSave)
                                delegate: BorderedButton {
                                    required property string modelData
                                    objectName: "macFileInfoAction"
                                    text: modelData
                                    highlighted: modelData === "Open file"
                                    onClicked: {
                                        info.close()
                                        row.runAction(modelData)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        AbstractButton {
            objectName: "macFileRowRemove"
            visible: row.canRemove
            implicitWidth: 19
            implicitHeight: 28
            Accessible.name: "Remove " + row.facts.name
            ToolTip.visible: hovered
            ToolTip.text: "Remove from selection"
            onClicked: row.removeRequested()
            contentItem: Icon { name: "close"; size: 12; color: Corvalith.secondaryInk }
        }
    }
}
