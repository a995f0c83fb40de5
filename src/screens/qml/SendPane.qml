import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The send pane: the receiver's code with Paste, nearby receivers and the receiver status on the
// local network, file choice, and the send button or the account gate.
ColumnLayout {
    id: pane
    required property var page
    readonly property var setup: page.view
    objectName: "macSendPane"
    spacing: 13
    Layout.fillWidth: true

    Text {
        text: "Pair with the receiver"
        font.pixelSize: Corvalith.headline
        font.weight: Font.DemiBold
        color: Corvalith.ink
        Accessible.role: Accessible.Heading
    }
    Text {
        text: pane.setup.instruction
        font.pixelSize: Corvalith.subheadline
        color: Corvalith.secondaryInk
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    ColumnLayout {
        objectName: "macNearbyReceivers"
        visible: pane.setup.showsLocalNetworkParts
        spacing: 8
        Layout.fillWidth: true
        Text {
            text: "Nearby receivers"
            font.pixelSize: Corvalith.headline
            font.weight: Font.DemiBold
            color: Corvalith.ink
        }
        Text {
            visible: pane.page.nearbyReceivers.length === 0
            text: "Open Receive in Tindrel on another device on this network."
            font.pixelSize: Corvalith.caption
            color: Corvalith.secondaryInk
        }
        Repeater {
            model: pane.page.nearbyReceivers
            delegate: BorderedButton {
                id: receiverButton
                required property var modelData
                readonly property bool chosen: modelData.chosen
                objectName: "macNearbyReceiver"
                property string receiverName: modelData.name
                text: modelData.name
                Accessible.name: modelData.name
                implicitHeight: Math.max(24, implicitContentHeight + topPadding + bottomPadding)
                contentItem: IconLabel {
                    objectName: "macNearbyReceiverLabel"
                    icon: receiverButton.chosen ? "check_circle" : "wifi_tethering"
                    iconColor: receiverButton.chosen ? Corvalith.accent : Corvalith.secondaryInk
                    text: receiverButton.modelData.name
                }
                onClicked: pane.page.receiverChosen(modelData.id)
            }
        }
        Text {
            objectName: "macChosenReceiverHint"
            visible: pane.page.chosenReceiver.length > 0
            text: "Copy the pairing code shown by " + pane.page.chosenReceiver + "."
            font.pixelSize: Corvalith.caption
            color: Corvalith.secondaryInk
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    RowLayout {
        enabled: !pane.setup.busy
        Layout.fillWidth: true
        TextField {
            objectName: "macSendPairingCode"
            text: pane.setup.sendCode
            placeholderText: "Receiver’s pairing code"
            font.family: "monospace"
            Layout.fillWidth: true
            onTextEdited: pane.page.sendCodeEdited(text)
        }
        BorderedButton {
            objectName: "macPastePairingCode"
            text: "Paste"
            onClicked: pane.page.pasteRequested()
        }
    }
    ColumnLayout {
        visible: pane.setup.showsLocalNetworkParts && pane.setup.receiverStatus.length > 0
        RowLayout {
            visible: pane.setup.receiverStatus === "checking"
            TintedBusyIndicator { running: parent.visible; implicitWidth: 18; implicitHeight: 18 }
            Text { text: "Checking the receiver…"; color: Corvalith.secondaryInk }
        }
        IconLabel {
            objectName: "macVerifiedReceiver"
            visible: pane.setup.receiverStatus === "verified"
            icon: "check_circle"
            text: "Connected"
            color: Corvalith.accent
        }
        Text {
            visible: pane.setup.receiverStatus === "unverified"
            text: "Tindrel will verify this code when you send."
            font.pixelSize: Corvalith.caption
            color: Corvalith.secondaryInk
        }
    }
    SymbolButton {
        objectName: "macChooseFiles"
        symbol: "folder"
        text: pane.setup.chooseButtonText
        enabled: !pane.setup.busy
        onClicked: pane.page.chooseRequested()
    }
    // Only the rows on screen exist; more than six scroll inside the list.
    FileList {
        id: selectedFiles
        objectName: "macSelectedFiles"
        visible: count > 0
        enabled: !pane.setup.busy
        model: pane.page.selectedFiles
        delegate: FileRow {
            required property string modelData
            objectName: "macSelectedFile"
            width: ListView.view.width
            path: modelData
            encrypted: false
            canRemove: true
            onOpenRequested: pane.page.openRequested(path)
            onRevealRequested: pane.page.revealRequested(path)
            onRemoveRequested: pane.page.removeRequested(path)
        }
    }
    ColumnLayout {
        visible: pane.setup.sendGate
        AccentButton { text: "Link account to send"; onClicked: pane.page.linkAccountRequested() }
        Text {
            text: "Receiving files and using a cable are available."
            color: Corvalith.secondaryInk
        }
    }
    AccentButton {
        objectName: "macSendFiles"
        visible: !pane.setup.sendGate
        text: pane.setup.sendButtonText
        enabled: pane.setup.sendEnabled
        onClicked: pane.page.sendRequested()
    }
    ColumnLayout {
        visible: pane.setup.showsReadyPackages
        spacing: 8
        Layout.fillWidth: true
        Rectangle { implicitHeight: 1; color: Corvalith.hairline; Layout.fillWidth: true }
        Text {
            text: "Ready to copy"
            font.pixelSize: Corvalith.headline
            font.weight: Font.DemiBold
            color: Corvalith.ink
        }
        FileList {
            objectName: "macReadyPackages"
            model: pane.page.packageFiles
            delegate: FileRow {
                required property string modelData
                objectName: "macReadyPackage"
                width: ListView.view.width
                path: modelData
                encrypted: true
                onOpenRequested: pane.page.openRequested(path)
                onRevealRequested: pane.page.revealRequested(path)
            }
        }
        BorderedButton {
            text: "Show packages in folder"
            onClicked: pane.page.revealPackagesRequested()
        }
    }
}
