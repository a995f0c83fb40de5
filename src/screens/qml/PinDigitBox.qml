import QtQuick
import QtQuick.Layouts
import Tindrel.App

// One box of a PIN row: its digit or a space, outlined in the accent when it is the next to type.
Rectangle {
    id: box
    property string digit: " "
    property bool highlighted: false
    Layout.fillWidth: true
    Layout.minimumHeight: 46
    implicitWidth: 40
    implicitHeight: 46
    radius: 9
    color: Corvalith.surface
    border.width: highlighted ? 1.8 : 1.0
    border.color: highlighted ? Corvalith.accent : Corvalith.hairline
    Text {
        anchors.centerIn: parent
        text: box.digit
        font.pixelSize: 22
        font.weight: Font.DemiBold
        font.family: "monospace"
        color: Corvalith.ink
    }
}
