import QtQuick
import QtQuick.Layouts
import Tindrel.App

// The plain card: white, radius 16, the hairline over it; its content is padded.
Rectangle {
    id: card
    default property alias content: column.data
    property real padding: 16
    property alias spacing: column.spacing
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * padding
    radius: Corvalith.cardRadius
    color: Corvalith.surface
    HairlineBorder { cornerRadius: card.radius }
    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: card.padding }
        spacing: 12
    }
}
