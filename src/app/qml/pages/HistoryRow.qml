import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// One record of the Activity page: direction tile, name and method with time, and the status.
// The whole card takes the click.
AbstractButton {
    id: row
    required property var record
    Layout.fillWidth: true
    padding: 10
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.role: Accessible.Button
    Accessible.name: record.title
    Accessible.selected: record.selected
    background: Rectangle {
        radius: Corvalith.cardRadius
        color: row.hovered ? Corvalith.accentWash : Corvalith.surface
        HairlineBorder { cornerRadius: Corvalith.cardRadius }
    }
    contentItem: RowLayout {
        id: content
        spacing: 10
        Rectangle {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            radius: 8
            color: Corvalith.accentWash
            Icon { anchors.centerIn: parent; name: row.record.symbol; size: 16; color: Corvalith.accent }
        }
        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true
            Text {
                text: row.record.title
                font.pixelSize: Corvalith.subheadline
                font.weight: Font.DemiBold
                color: Corvalith.ink
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Text {
                text: row.record.subtitle
                font.pixelSize: Corvalith.caption
                color: Corvalith.secondaryInk
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Text {
            text: row.record.status
            font.pixelSize: Corvalith.caption
            color: "#30b0c7"
        }
    }
}
