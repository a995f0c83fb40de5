import QtQuick
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// A pairing code as the QR code of its pairing link, or the sentence that points to copying the
// code when it cannot be encoded.
ColumnLayout {
    id: view
    property string code
    objectName: "macPairingQR"
    spacing: 12
    Text {
        objectName: "macPairingQRHeading"
        text: "Pairing QR code"
        font.pixelSize: Corvalith.headline
        font.weight: Font.DemiBold
        color: Corvalith.ink
    }
    PairingQRCode {
        id: qr
        objectName: "macPairingQRImage"
        code: view.code
        visible: encodable
        Accessible.role: Accessible.Graphic
        Accessible.name: "Pairing QR code"
        Layout.preferredWidth: 222
        Layout.preferredHeight: 222
    }
    Text {
        objectName: "macPairingQRCaption"
        visible: qr.encodable
        text: "Scan with Tindrel or your phone’s camera. The link also shows how to install Tindrel."
        font.pixelSize: Corvalith.subheadline
        color: Corvalith.secondaryInk
        wrapMode: Text.Wrap
        Layout.maximumWidth: 222
    }
    Text {
        objectName: "macPairingQRFallback"
        visible: !qr.encodable
        text: "Use Copy code to share this pairing code."
        color: Corvalith.ink
    }
}
