import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A list of file rows that makes only the rows on screen and a few around them, so a transfer of
// ten thousand files costs a screenful of rows. Up to `shownRows` rows show in full; more scroll
// inside the list by wheel, scroll bar or keyboard, and a row that takes the keyboard focus is
// scrolled into view, so Tab reaches every file. The height follows the count, not the rows made,
// so the page around the list does not move as rows come and go.
ListView {
    id: list
    property int shownRows: 6
    readonly property real rowHeight: 52 + 14
    readonly property int rowsInView: Math.min(count, shownRows)
    implicitHeight: rowsInView > 0 ? rowsInView * rowHeight + (rowsInView - 1) * spacing : 0
    Layout.fillWidth: true
    Layout.preferredHeight: implicitHeight
    spacing: 8
    clip: true
    interactive: count > shownRows
    boundsBehavior: Flickable.StopAtBounds
    keyNavigationEnabled: true
    // Each row starts afresh, with its own facts and thumbnail for its own file.
    reuseItems: false
    Accessible.role: Accessible.List
    ScrollBar.vertical: ScrollBar {
        objectName: "macFileListScrollBar"
        policy: list.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
    }

    // The row holding `item`, or null when the item is not in this list.
    function rowOf(item) {
        while (item && item.parent !== list.contentItem)
            item = item.parent
        return item
    }
    Connections {
        target: list.Window.window
        function onActiveFocusItemChanged() {
            const row = list.rowOf(list.Window.activeFocusItem)
            if (!row)
                return
            const index = list.indexAt(row.x + 1, row.y + 1)
            if (index >= 0)
                list.positionViewAtIndex(index, ListView.Contain)
        }
    }
}
