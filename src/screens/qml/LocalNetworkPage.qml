import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The Transfer page in local-network mode: the connect page (notice, the PIN state's content, the
// PIN message, received files) while no device is linked, the connected panel once one is. The
// port decides; this file only lays out and binds.
ColumnLayout {
    id: page
    required property var port
    signal useCableRequested()
    objectName: "macLocalNetworkPage"
    spacing: 14

    Loader {
        active: page.port.linked
        visible: active
        Layout.fillWidth: true
        sourceComponent: ConnectedPanel { port: page.port }
    }
    Loader {
        active: !page.port.linked
        visible: active
        Layout.fillWidth: true
        sourceComponent: connectPage
    }

    Component {
        id: connectPage
        ColumnLayout {
            id: connect
            objectName: "macConnectPage"
            // The send pane has a `page` of its own, which would hide the page's id inside it.
            readonly property var pagePort: page.port
            spacing: 14
            // Nearby devices are browsed while this page is on screen.
            Component.onCompleted: pagePort.browsing = true
            Component.onDestruction: pagePort.browsing = false

            NoticeLabel {
                text: page.port.noticeText
                isError: page.port.noticeIsError
            }

            // Hosted PIN.
            ColumnLayout {
                visible: page.port.pinState === "hosted"
                spacing: 14
                Layout.fillWidth: true
                PageHeader {
                    title: "Let another device connect"
                    subtitle: "Enter these six digits on the other device, then approve here."
                }
                GridLayout {
                    id: hostedColumns
                    readonly property bool sideBySide: ScreenColumns.sideBySide(width, ScreenColumns.sideWidth)
                    columns: sideBySide ? 2 : 1
                    columnSpacing: ScreenColumns.spacing
                    rowSpacing: ScreenColumns.spacing
                    Layout.fillWidth: true
                    Rectangle {
                        objectName: "macHostedPINCard"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        implicitHeight: hosted.implicitHeight + 30
                        radius: 16
                        color: Corvalith.surface
                        HairlineBorder { cornerRadius: 16 }
                        HostedPinPanel {
                            id: hosted
                            port: page.port
                            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 15 }
                        }
                    }
                    InfoRow {
                        objectName: "macHostedPINHelp"
                        icon: "swap_horiz"
                        title: "One connection, both directions"
                        text: "Either device can send or receive after pairing."
                        Layout.fillWidth: !hostedColumns.sideBySide
                        Layout.preferredWidth: hostedColumns.sideBySide ? ScreenColumns.sideWidth : -1
                        Layout.alignment: Qt.AlignTop
                    }
                }
            }

            // Entering a PIN.
            Loader {
                active: page.port.pinState === "entering"
                visible: active
                Layout.fillWidth: true
                sourceComponent: PinEntryPanel { port: page.port }
            }

            // Waiting to be picked.
            ColumnLayout {
                objectName: "macWaitingForPeer"
                visible: page.port.pinState === "waiting"
                spacing: 14
                Layout.fillWidth: true
                PageHeader {
                    title: "Let another device connect"
                    subtitle: "Select this computer in Nearby devices on the other device to show a PIN."
                }
                RowLayout {
                    // Nobody nearby can find this computer while discovery is out.
                    objectName: "macWaitingForNearbyDevice"
                    visible: page.port.nearbyUnavailable.length === 0
                    spacing: 9
                    TintedBusyIndicator { running: parent.visible; implicitWidth: 20; implicitHeight: 20 }
                    Text {
                        text: "Waiting for a nearby device"
                        font.pixelSize: Corvalith.subheadline
                        color: Corvalith.ink
                    }
                }
                Loader {
                    active: page.port.pinState === "waiting" && page.port.nearbyUnavailable.length > 0
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: NearbyUnavailableNote { port: page.port }
                }
                BorderedButton {
                    objectName: "macCancelPINPairing"
                    text: "Cancel PIN pairing"
                    onClicked: page.port.leavePINEntry()
                }
            }

            // Idle.
            ColumnLayout {
                visible: page.port.pinState === "idle"
                spacing: 14
                Layout.fillWidth: true
                PageHeader {
                    title: "Nearby devices"
                    subtitle: "Choose a device, enter a six-digit PIN, or show your QR code."
                }
                GridLayout {
                    id: idleColumns
                    readonly property bool sideBySide: ScreenColumns.sideBySide(width, ScreenColumns.sideWidth)
                    columns: sideBySide ? 2 : 1
                    columnSpacing: ScreenColumns.spacing
                    rowSpacing: ScreenColumns.spacing
                    Layout.fillWidth: true
                    ColumnLayout {
                        objectName: "macDiscoveryColumn"
                        spacing: 10
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        DiscoveryField {
                            objectName: "macDiscoveryField"
                            names: page.port.nearbyNames
                            Layout.fillWidth: true
                            Layout.preferredHeight: 240
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            IconLabel {
                                icon: "fiber_manual_record"
                                text: "Discoverable"
                                pixelSize: Corvalith.caption
                                color: "#30b0c7"
                            }
                            Item { Layout.fillWidth: true }
                            Text {
                                text: "Same Wi-Fi"
                                font.pixelSize: Corvalith.caption
                                color: Corvalith.secondaryInk
                            }
                        }
                        Flow {
                            spacing: 8
                            Layout.fillWidth: true
                            SymbolButton {
                                objectName: "macEnterPINButton"
                                symbol: "dialpad"
                                text: "Enter six-digit PIN"
                                onClicked: page.port.beginPINEntry("")
                            }
                            SymbolButton {
                                id: showMyCode
                                objectName: "macShowMyCode"
                                symbol: "qr_code"
                                text: "Show my code"
                                enabled: page.port.codeActionsEnabled
                                onClicked: page.port.showMyCode()
                                CodePopover { port: page.port }
                            }
                            SymbolButton {
                                objectName: "macUseCable"
                                symbol: "cable"
                                text: "Use a cable"
                                onClicked: page.useCableRequested()
                            }
                        }
                        ColumnLayout {
                            spacing: 8
                            Layout.fillWidth: true
                            AbstractButton {
                                id: disclosure
                                objectName: "macPairingLinkDisclosure"
                                readonly property bool expanded: page.port.pairingLinkExpanded
                                text: "Use a pairing link"
                                Accessible.name: text
                                implicitWidth: disclosureLabel.implicitWidth
                                implicitHeight: disclosureLabel.implicitHeight + 6
                                onClicked: page.port.pairingLinkExpanded = !expanded
                                contentItem: IconLabel {
                                    id: disclosureLabel
                                    icon: disclosure.expanded ? "expand_more" : "chevron_right"
                                    text: disclosure.text
                                    pixelSize: Corvalith.subheadline
                                }
                            }
                            // Made only while open on the idle page, so the pane's nearby list and
                            // its receiver check run only while they can be seen.
                            Loader {
                                active: disclosure.expanded && page.port.pinState === "idle"
                                visible: active
                                Layout.fillWidth: true
                                sourceComponent: PairingLinkPane { port: connect.pagePort }
                            }
                        }
                    }
                    ColumnLayout {
                        objectName: "macNearbyDeviceList"
                        spacing: 9
                        Layout.fillWidth: !idleColumns.sideBySide
                        Layout.preferredWidth: idleColumns.sideBySide ? ScreenColumns.sideWidth : -1
                        Layout.maximumWidth: idleColumns.sideBySide ? ScreenColumns.sideWidth : Number.POSITIVE_INFINITY
                        Layout.alignment: Qt.AlignTop
                        Text {
                            text: "Available now"
                            font.pixelSize: Corvalith.headline
                            font.weight: Font.DemiBold
                            color: Corvalith.ink
                        }
                        InfoRow {
                            objectName: "macNoNearbyDevices"
                            visible: page.port.nearbyDevices.length === 0
                            icon: "wifi"
                            title: "No nearby devices"
                            text: page.port.noNearbyText
                        }
                        Repeater {
                            model: page.port.nearbyDevices
                            delegate: AbstractButton {
                                id: row
                                required property var modelData
                                objectName: "macNearbyDevice"
                                property string deviceName: modelData.name
                                text: modelData.name
                                Accessible.name: modelData.name
                                Layout.fillWidth: true
                                implicitHeight: rowContent.implicitHeight + 20
                                onClicked: page.port.deviceTapped(modelData.id)
                                background: Rectangle {
                                    radius: 16
                                    color: row.down ? Corvalith.accentWash : Corvalith.surface
                                    HairlineBorder { cornerRadius: 16 }
                                }
                                contentItem: Item {
                                    RowLayout {
                                        id: rowContent
                                        anchors { fill: parent; margins: 10 }
                                        spacing: 9
                                        Icon { name: "desktop_windows"; size: 20; color: Corvalith.accent }
                                        ColumnLayout {
                                            spacing: 3
                                            Layout.fillWidth: true
                                            Text {
                                                text: row.modelData.name
                                                font.pixelSize: Corvalith.subheadline
                                                font.weight: Font.Medium
                                                color: Corvalith.ink
                                                elide: Text.ElideRight
                                                Layout.fillWidth: true
                                            }
                                            Text {
                                                text: row.modelData.status
                                                font.pixelSize: Corvalith.caption
                                                color: Corvalith.secondaryInk
                                            }
                                        }
                                        Icon { name: "chevron_right"; size: Corvalith.caption + 3; color: Corvalith.secondaryInk }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "macPINMessage"
                visible: page.port.pinMessage.length > 0
                text: page.port.pinMessage
                font.pixelSize: Corvalith.caption
                color: Corvalith.secondaryInk
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            ReceivedFileList { port: page.port }
        }
    }
}
