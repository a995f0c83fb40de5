import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// A file that exists only as an encrypted package: nothing to open yet, so no actions.
Rectangle {
    id: row
    required property string name
    objectName: "macEncryptedTransferFile"
    Layout.fillWidth: true
    implicitHeight: 52
    radius: 11
    color: Corvalith.surface
    Accessible.role: Accessible.StaticText
    Accessible.name: name + ", Encrypted file"
    HairlineBorder { cornerRadius: 11 }
    RowLayout {
        anchors.fill: parent
        anchors.margins: 7
        spacing: 9
        Rectangle {
            width: 38; height: 38; radius: 7
            color: Corvalith.accentWash
            Icon { anchors.centerIn: parent; name: "lock"; size: 14; color: Corvalith.accent }
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            // One line, cut in the middle; the whole name in the tooltip.
            Text {
                objectName: "macEncryptedFileName"
                text: row.name
                font.pixelSize: Corvalith.subheadline
                font.weight: Font.DemiBold
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: Corvalith.ink
                Layout.fillWidth: true
                ToolTip.visible: nameHover.hovered && truncated
                ToolTip.text: row.name
                ToolTip.delay: 600
                HoverHandler { id: nameHover }
            }
            Text { text: "Encrypted file"; font.pixelSize: Corvalith.caption; color: Corvalith.secondaryInk }
        }
    }
}
