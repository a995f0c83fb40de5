import QtQuick
import QtQuick.Layouts
import Tindrel.App

// The info card: a titled symbol and a caption on a white card.
Rectangle {
    id: card
    property string icon
    property string title
    property string text
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 26
    radius: Corvalith.cardRadius
    color: Corvalith.surface
    HairlineBorder { cornerRadius: card.radius }
    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 13 }
        spacing: 7
        // A title longer than a narrow side column wraps rather than running out of the card.
        IconLabel {
            icon: card.icon
            text: card.title
            bold: true
            iconColor: Corvalith.accent
            maximumLineCount: 2
            textWidth: Math.min(implicitTextWidth, Math.max(0, column.width - pixelSize - 9))
            readonly property real implicitTextWidth: titleMetrics.advanceWidth
            TextMetrics { id: titleMetrics; text: card.title; font.pixelSize: Corvalith.subheadline; font.weight: Font.DemiBold }
        }
        Text {
            text: card.text
            font.pixelSize: Corvalith.caption
            color: Corvalith.secondaryInk
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
