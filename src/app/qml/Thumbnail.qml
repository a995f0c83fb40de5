import QtQuick
import Tindrel.App

// A file's thumbnail tile: the decoded picture when there is one, otherwise the placeholder
// symbol, on the pale accent wash.
Rectangle {
    id: tile
    property string path
    property bool encrypted: false
    property int side: 38
    width: side
    height: side
    radius: 7
    color: Corvalith.accentWash
    Accessible.ignored: true

    MacThumbnailLoader {
        id: loader
        path: tile.path
        encrypted: tile.encrypted
        side: tile.side
    }
    Image {
        objectName: "macThumbnailImage"
        anchors.fill: parent
        anchors.margins: 3
        visible: loader.source.toString().length > 0
        source: loader.source
        fillMode: Image.PreserveAspectFit
        asynchronous: false
        cache: false
    }
    Icon {
        anchors.centerIn: parent
        visible: loader.source.toString().length === 0
        name: tile.encrypted ? "lock" : "description"
        size: 0.36 * tile.side
        color: Corvalith.accent
    }
}
