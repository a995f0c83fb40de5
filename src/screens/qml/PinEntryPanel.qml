import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The PIN entry state: the six digit boxes under an invisible text field, the countdown of the
// other device's PIN, Paste code, Back and Pair device, and one button per nearby device that
// offers PIN pairing, beside the two help cards.
ColumnLayout {
    id: entry
    required property var port
    objectName: "macPINEntryPanel"
    spacing: 14
    Layout.fillWidth: true

    PageHeader {
        title: "Pair with a PIN"
        subtitle: "Enter the six digits displayed on the other device."
    }
    GridLayout {
        id: entryColumns
        readonly property bool sideBySide: ScreenColumns.sideBySide(width, ScreenColumns.sideWidth)
        columns: sideBySide ? 2 : 1
        columnSpacing: ScreenColumns.spacing
        rowSpacing: ScreenColumns.spacing
        Layout.fillWidth: true
        Rectangle {
            objectName: "macPINEntryCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            implicitHeight: panel.implicitHeight + 30
            radius: 16
            color: Corvalith.surface
            HairlineBorder { cornerRadius: 16 }
            ColumnLayout {
                id: panel
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 15 }
                spacing: 12

                Item {
                    Layout.fillWidth: true
                    implicitHeight: 47
                    RowLayout {
                        anchors.fill: parent
                        spacing: 7
                        Accessible.ignored: true
                        Repeater {
                            model: entry.port.pinDigits
                            delegate: PinDigitBox {
                                required property int index
                                required property string modelData
                                digit: modelData
                                highlighted: index === entry.port.pinHighlight
                            }
                        }
                    }
                    TextField {
                        id: field
                        objectName: "macSixDigitPIN"
                        anchors.fill: parent
                        placeholderText: ""
                        Accessible.name: "Six-digit PIN"
                        color: "transparent"
                        selectionColor: "transparent"
                        selectedTextColor: "transparent"
                        cursorVisible: false
                        background: Item {}
                        inputMethodHints: Qt.ImhDigitsOnly
                        Component.onCompleted: text = entry.port.pinText
                        // The port keeps only the digits; the field shows what it kept. Any change
                        // counts, typed, pasted or set by a test driver.
                        onTextChanged: if (text !== entry.port.pinText) entry.port.pinText = text
                        Connections {
                            target: entry.port
                            function onStateChanged() {
                                if (field.text !== entry.port.pinText)
                                    field.text = entry.port.pinText
                            }
                        }
                        Keys.onReturnPressed: if (entry.port.pairDeviceEnabled) entry.port.submitPIN()
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    IconLabel {
                        objectName: "macPINCountdown"
                        visible: entry.port.outgoingPIN
                        icon: "timer"
                        text: entry.port.outgoingCountdown
                        pixelSize: Corvalith.caption
                        color: Corvalith.accent
                    }
                    Item { Layout.fillWidth: true }
                    BorderedButton {
                        objectName: "macPastePIN"
                        text: "Paste code"
                        onClicked: entry.port.pastePIN()
                    }
                }
                Rectangle { implicitHeight: 1; color: Corvalith.hairline; Layout.fillWidth: true }
                RowLayout {
                    Layout.fillWidth: true
                    BorderedButton {
                        objectName: "macPINBack"
                        text: "Back"
                        onClicked: entry.port.leavePINEntry()
                    }
                    TintedBusyIndicator {
                        visible: entry.port.openingPIN && !entry.port.outgoingPIN
                        running: visible
                        implicitWidth: 18
                        implicitHeight: 18
                    }
                    Item { Layout.fillWidth: true }
                    AccentButton {
                        objectName: "macPairDevice"
                        text: "Pair device"
                        enabled: entry.port.pairDeviceEnabled
                        onClicked: entry.port.submitPIN()
                    }
                }
                Loader {
                    // No device can be picked while discovery is out; a prompt already there can
                    // still be answered.
                    active: entry.port.nearbyUnavailable.length > 0 && !entry.port.outgoingPIN
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: NearbyUnavailableNote { port: entry.port }
                }
                Flow {
                    visible: !entry.port.outgoingPIN && !entry.port.openingPIN
                    spacing: 8
                    Layout.fillWidth: true
                    Repeater {
                        model: entry.port.pinPeers
                        delegate: BorderedButton {
                            required property var modelData
                            objectName: "macPINPeerButton"
                            property string deviceName: modelData.name
                            text: "Pair with " + modelData.name
                            onClicked: entry.port.pairWithPeer(modelData.id)
                        }
                    }
                }
            }
        }
        ColumnLayout {
            objectName: "macPINEntryHelp"
            spacing: 10
            Layout.fillWidth: !entryColumns.sideBySide
            Layout.preferredWidth: entryColumns.sideBySide ? ScreenColumns.sideWidth : -1
            Layout.maximumWidth: entryColumns.sideBySide ? ScreenColumns.sideWidth : Number.POSITIVE_INFINITY
            Layout.alignment: Qt.AlignTop
            InfoRow {
                icon: "phone_iphone"
                title: "Get the code from the other device"
                text: "On the other device, open Connect and choose Show my code."
            }
            InfoRow {
                icon: "swap_horiz"
                title: "One connection, both directions"
                text: "Either device can send or receive after pairing."
            }
        }
    }
}
