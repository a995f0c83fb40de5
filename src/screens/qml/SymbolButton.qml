import QtQuick
import QtQuick.Controls.Basic
import Tindrel.App

// A default-style button whose label is a symbol and its text.
BorderedButton {
    id: button
    property string symbol
    property color tint: Corvalith.ink
    Accessible.name: text
    contentItem: IconLabel {
        icon: button.symbol
        text: button.text
        color: button.enabled ? button.tint : Corvalith.secondaryInk
    }
}
