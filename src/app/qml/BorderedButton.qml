import QtQuick
import QtQuick.Controls.Basic
import Tindrel.App

// The plain button of every view: white with the hairline border and the accent's text, washed
// with the accent under the pointer and when pressed, outlined in the accent with the keyboard's
// focus; a highlighted one (the default action of a small group) is filled with the accent. The
// prominent action is AccentButton.
Button {
    id: button
    leftPadding: 14
    rightPadding: 14
    topPadding: 6
    bottomPadding: 6
    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
    Accessible.name: text
    opacity: enabled ? 1 : 0.45
    font.pixelSize: Corvalith.subheadline
    font.weight: Font.Medium
    // The label's colour: the accent unless a view asks for another (red for stopping).
    palette.buttonText: Corvalith.accent
    background: Rectangle {
        implicitWidth: 60
        implicitHeight: 32
        radius: 9
        color: button.highlighted ? (button.down ? Qt.darker(Corvalith.accent, 1.1) : Corvalith.accent)
                                  : button.down ? Qt.darker(Corvalith.accentWash, 1.05)
                                  : (button.hovered || button.checked ? Corvalith.accentWash
                                                                      : Corvalith.surface)
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus ? Corvalith.accent : Corvalith.hairline
    }
    contentItem: Text {
        text: button.text
        font: button.font
        color: button.highlighted ? "white" : button.palette.buttonText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
