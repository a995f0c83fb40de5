import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The PIN this computer shows while another device pairs with it, the time left to approve, and
// the approval.
ColumnLayout {
    id: panel
    required property var port
    objectName: "macHostedPINPanel"
    spacing: 12
    Layout.fillWidth: true

    RowLayout {
        objectName: "macHostedPINDigits"
        property string pin: panel.port.hostedPIN
        spacing: 7
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: "Pairing PIN " + pin
        Repeater {
            model: 6
            delegate: PinDigitBox {
                required property int index
                digit: index < panel.port.hostedPIN.length ? panel.port.hostedPIN.charAt(index) : " "
                highlighted: false
            }
        }
    }
    IconLabel {
        objectName: "macHostedPINCountdown"
        icon: "timer"
        text: panel.port.hostedCountdown
        pixelSize: Corvalith.caption
        color: Corvalith.accent
    }
    AccentButton {
        objectName: "macApproveConnection"
        text: "Approve connection"
        enabled: panel.port.approveEnabled
        onClicked: panel.port.approveConnection()
    }
}
