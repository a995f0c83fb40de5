import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The popover of "Show my code": this computer's code as its pairing QR view once it is current,
// else "Preparing QR…", and the switch to PIN pairing.
AnchoredPopup {
    id: popover
    required property var port
    padding: 14
    modal: false
    // A popup that is not modal gets no key events, and so no Escape, unless it takes the focus.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    background: Rectangle {
        radius: 12
        color: Corvalith.surface
        HairlineBorder { cornerRadius: 12 }
    }
    onClosed: if (port.showingCodeQR) port.showingCodeQR = false

    function follow() {
        if (port.showingCodeQR && !opened) open()
        else if (!port.showingCodeQR && opened) close()
    }
    Component.onCompleted: follow()
    Connections {
        target: popover.port
        function onStateChanged() { popover.follow() }
    }

    contentItem: ColumnLayout {
        objectName: "macCodePopover"
        spacing: 12
        Text {
            text: "Let another device connect"
            font.pixelSize: Corvalith.headline
            font.weight: Font.DemiBold
            color: Corvalith.ink
        }
        // The pairing QR view: its heading, the code and its caption (or the sentence that
        // points to copying the code when it cannot be encoded).
        PairingQRView {
            objectName: "macShowPairingQR"
            visible: popover.port.popoverCode.length > 0
            code: popover.port.popoverCode
        }
        RowLayout {
            objectName: "macPreparingQR"
            visible: popover.port.popoverCode.length === 0
            spacing: 8
            TintedBusyIndicator { running: parent.visible; implicitWidth: 20; implicitHeight: 20 }
            Text { text: "Preparing QR…"; color: Corvalith.secondaryInk; font.pixelSize: Corvalith.subheadline }
        }
        SymbolButton {
            objectName: "macPairWithPIN"
            enabled: popover.port.codeActionsEnabled
            symbol: "dialpad"
            text: "Pair with a six-digit PIN"
            onClicked: popover.port.pairWithPIN()
        }
    }
}
