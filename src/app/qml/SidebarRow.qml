import QtQuick
import QtQuick.Controls.Basic
import Tindrel.App

// One page's row: accent text on the pale wash when it is the window's page.
AbstractButton {
    id: row
    required property TindrelWindow shell
    required property string pageName
    readonly property bool selected: shell.page === pageName
    objectName: shell.pageIdentifier(pageName)
    width: parent ? parent.width : implicitWidth
    implicitHeight: 39
    Accessible.role: Accessible.PageTab
    Accessible.name: pageName
    Accessible.selected: selected
    onClicked: shell.setPage(pageName)
    background: Rectangle {
        radius: 11
        color: row.selected ? Corvalith.accentWash : (row.hovered ? Qt.rgba(1, 1, 1, 0.5) : "transparent")
    }
    contentItem: IconLabel {
        leftPadding: 9
        icon: row.shell.pageSymbol(row.pageName)
        text: row.pageName
        bold: row.selected
        color: row.selected ? Corvalith.accent : Corvalith.ink
        spacing: 9
    }
}
