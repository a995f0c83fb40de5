import QtQuick
import QtQuick.Controls.Basic
import Tindrel.App

// One filter chip of the Activity page: a capsule, accented while it is the current filter.
AbstractButton {
    id: chip
    property bool current: false
    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 14
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.selected: current
    background: Rectangle {
        radius: height / 2
        color: chip.current ? Corvalith.accentWash : Qt.rgba(0.93, 0.94, 0.96, 1)
    }
    contentItem: Text {
        id: label
        text: chip.text
        font.pixelSize: Corvalith.caption
        color: chip.current ? Corvalith.accent : Corvalith.secondaryInk
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
