import QtQuick
import Tindrel.App

// The hairline laid over a card, inside its edge; it takes no clicks.
Rectangle {
    property real cornerRadius: Corvalith.cardRadius
    anchors.fill: parent
    radius: cornerRadius
    color: "transparent"
    border.color: Corvalith.hairline
    border.width: 1
    enabled: false
}
