import QtQuick
import QtQuick.Controls.Basic
import Tindrel.App

// One segment of a method or direction picker: the chosen segment is filled with the accent,
// the others stay on the card's surface, so the choice reads at a glance.
TabButton {
    id: segment
    width: implicitWidth + 12
    contentItem: Text {
        text: segment.text
        font.pixelSize: Corvalith.body
        font.weight: segment.checked ? Font.DemiBold : Font.Normal
        color: segment.checked ? "white" : Corvalith.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: segment.checked ? Corvalith.accent : Corvalith.surface
        border.color: Corvalith.hairline
        radius: 8
    }
}
