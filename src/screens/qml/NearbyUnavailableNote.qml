import QtQuick
import QtQuick.Layouts
import Tindrel.App

// Said at once where a PIN would be hosted or entered while this computer can neither be found
// nor find anyone nearby: why, and the pairing link, which needs no discovery.
ColumnLayout {
    id: note
    required property var port
    objectName: "macNearbyUnavailable"
    spacing: 10
    Layout.fillWidth: true

    RowLayout {
        spacing: 9
        Layout.fillWidth: true
        Icon {
            name: "info_outline"
            size: 18
            color: Corvalith.secondaryInk
            Layout.alignment: Qt.AlignTop
        }
        Text {
            objectName: "macNearbyUnavailableText"
            text: note.port.nearbyUnavailable
            font.pixelSize: Corvalith.subheadline
            color: Corvalith.ink
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    BorderedButton {
        objectName: "macUsePairingLink"
        text: "Use a pairing link"
        onClicked: note.port.usePairingLink()
    }
}
