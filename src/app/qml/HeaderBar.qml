import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The content column's bar: back to Home, the title, and the local-network label.
GlassCard {
    id: bar
    required property TindrelWindow shell
    cornerRadius: 18
    implicitHeight: 46
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 10
        AbstractButton {
            objectName: "macBackButton"
            visible: bar.shell.showsBackButton
            implicitWidth: 32
            implicitHeight: 32
            Accessible.name: "Back to Home"
            onClicked: bar.shell.showPage("Home")
            contentItem: Icon { name: "arrow_back"; size: 20 }
        }
        Text {
            objectName: "macHeaderTitle"
            text: bar.shell.headerTitle
            font.pixelSize: Corvalith.subheadline
            font.weight: Font.DemiBold
            color: Corvalith.ink
        }
        Item { Layout.fillWidth: true }
        IconLabel {
            icon: "wifi"
            text: "Local network"
            pixelSize: Corvalith.caption
            color: Corvalith.secondaryInk
        }
    }
}
