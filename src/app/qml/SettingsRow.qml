import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// A card button's label: an icon tile, a title and a subtitle, and a chevron; the whole
// rectangle takes clicks.
AbstractButton {
    id: row
    property string symbol
    property string title
    property string subtitle
    Layout.fillWidth: true
    padding: 10
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.name: title
    background: Rectangle {
        radius: Corvalith.cardRadius
        color: row.hovered ? Corvalith.accentWash : Corvalith.surface
        HairlineBorder { cornerRadius: Corvalith.cardRadius }
    }
    contentItem: RowLayout {
        id: content
        spacing: 12
        Rectangle {
            width: 36; height: 36; radius: 9
            color: Corvalith.accentWash
            Icon { anchors.centerIn: parent; name: row.symbol; size: 18; color: Corvalith.accent }
        }
        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            Text {
                text: row.title
                font.pixelSize: Corvalith.headline
                font.weight: Font.DemiBold
                color: Corvalith.ink
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Text {
                text: row.subtitle
                font.pixelSize: Corvalith.subheadline
                color: Corvalith.secondaryInk
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Icon { name: "chevron_right"; size: 14; color: Corvalith.accent; Layout.leftMargin: 5 }
    }
}
