import QtQuick
import Tindrel.App

// One symbol of the icon table, drawn with the icon font.
Text {
    property string name
    property real size: 16
    text: CorvalithAssets.icon(name)
    font.family: CorvalithAssets.iconFamily
    font.pixelSize: size
    color: Corvalith.ink
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
    Accessible.ignored: true
}
