import QtQuick
import Tindrel.App

// A label: a symbol followed by its text.
Row {
    id: label
    property string icon
    property string text
    property int pixelSize: Corvalith.subheadline
    property bool bold: false
    property color color: Corvalith.ink
    property color iconColor: color
    property int maximumLineCount: 1
    property real textWidth: -1
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Icon {
        name: label.icon
        size: label.pixelSize + 3
        color: label.iconColor
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        text: label.text
        color: label.color
        font.pixelSize: label.pixelSize
        font.weight: label.bold ? Font.DemiBold : Font.Normal
        maximumLineCount: label.maximumLineCount
        wrapMode: label.maximumLineCount > 1 ? Text.Wrap : Text.NoWrap
        elide: Text.ElideRight
        width: label.textWidth >= 0 ? label.textWidth : implicitWidth
        anchors.verticalCenter: parent.verticalCenter
    }
}
