import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The receive card: this computer's code for the chosen method with copy, QR and new code, and
// the way to collect files; without a code, the button that creates one.
ColumnLayout {
    id: card
    required property var page
    readonly property var setup: page.view
    objectName: "macReceiveCard"
    spacing: 13
    Layout.fillWidth: true

    Text {
        text: "Pair with the sender"
        font.pixelSize: Corvalith.headline
        font.weight: Font.DemiBold
        color: Corvalith.ink
        Accessible.role: Accessible.Heading
    }
    Text {
        text: "Create a code and share it only with the person sending you files."
        font.pixelSize: Corvalith.subheadline
        color: Corvalith.secondaryInk
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Rectangle {
        visible: card.page.receiveCode.length > 0
        Layout.fillWidth: true
        implicitHeight: codeBox.implicitHeight + 20
        radius: 8
        color: Qt.rgba(Corvalith.accentWash.r, Corvalith.accentWash.g, Corvalith.accentWash.b, 0.45)
        ColumnLayout {
            id: codeBox
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            Text {
                text: "Pairing code"
                font.pixelSize: Corvalith.caption
                font.weight: Font.DemiBold
                color: Corvalith.secondaryInk
            }
            TextEdit {
                objectName: "macReceivePairingCode"
                text: card.page.receiveCode
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: Corvalith.caption
                color: Corvalith.ink
                Layout.fillWidth: true
                Layout.maximumHeight: 4 * (font.pixelSize + 4)
                clip: true
            }
        }
    }
    RowLayout {
        visible: card.page.receiveCode.length > 0
        enabled: !card.setup.busy
        BorderedButton {
            objectName: "macCopyPairingCode"
            text: "Copy code"
            onClicked: card.page.copyCodeRequested(card.page.receiveCode)
        }
        BorderedButton {
            id: qrButton
            objectName: "macShowPairingQR"
            text: "Show QR code"
            // Toggles the window's flag; the popover follows it.
            onClicked: card.page.showingCodeQRRequested(!card.page.showingCodeQR)
            AnchoredPopup {
                id: qrPopup
                objectName: "macPairingQRPopup"
                focus: true
                padding: 16
                // A press on the button itself is left to its click, which closes the popover;
                // closing on that press would let the click open it again.
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                contentItem: PairingQRView { code: card.page.receiveCode }
                onClosed: if (card.page.showingCodeQR) card.page.showingCodeQRRequested(false)

                function follow() {
                    const wanted = card.page.showingCodeQR && card.visible
                                   && card.page.receiveCode.length > 0
                    if (wanted && !opened) open()
                    else if (!wanted && opened) close()
                }
                Component.onCompleted: follow()
                Connections {
                    target: card.page
                    function onShowingCodeQRChanged() { qrPopup.follow() }
                    function onReceiveCodeChanged() { qrPopup.follow() }
                }
                Connections {
                    target: card
                    function onVisibleChanged() { qrPopup.follow() }
                }
            }
        }
        BorderedButton {
            text: "New code"
            onClicked: card.page.createCodeRequested()
        }
    }
    AccentButton {
        objectName: card.setup.method === "Cable" ? "macImportPackages" : "macCheckForFiles"
        visible: card.page.receiveCode.length > 0
        enabled: !card.setup.busy
        text: card.setup.method === "Cable" ? "Open packages…" : "Check for files"
        onClicked: card.page.collectRequested()
    }
    AccentButton {
        objectName: "macCreatePairingCode"
        visible: card.page.receiveCode.length === 0
        enabled: !card.setup.busy
        text: "Create pairing code"
        onClicked: card.page.createCodeRequested()
    }
}
