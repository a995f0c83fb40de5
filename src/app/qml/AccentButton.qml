import QtQuick
import QtQuick.Controls.Basic
import Tindrel.App

// The prominent button: white text on the accent.
AbstractButton {
    id: button
    implicitWidth: label.implicitWidth + 28
    implicitHeight: 34
    Accessible.name: text
    opacity: enabled ? 1 : 0.45
    background: Rectangle { radius: 9; color: button.down ? Qt.darker(Corvalith.accent, 1.2) : Corvalith.accent }
    contentItem: Text {
        id: label
        text: button.text
        color: "white"
        font.pixelSize: Corvalith.subheadline
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
