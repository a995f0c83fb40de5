import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The Transfer set-up page: header, progress row, method and direction, the notice, and the main
// card (send pane, receive card or account prompt) beside the how-to card. The presenter decides
// what shows; the host binds the model's values and answers the requests.
ColumnLayout {
    id: setupPage
    property alias view: setup
    property var selectedFiles: []
    property var packageFiles: []
    // The received files as a list model with a `count` (the port's `restored`); null for none.
    property var restoredFiles: null
    property string receiveCode: ""
    // Nearby receivers of the send pane, one map each: id, name, chosen.
    property var nearbyReceivers: []
    property string chosenReceiver: ""
    // The receive card's QR popover is open; the card asks for changes with showingCodeQRRequested.
    property bool showingCodeQR: false
    property string noticeText: ""
    property bool noticeIsError: false
    // The account gate's content; a prompt of the page's own when none is given.
    property Component linkPrompt: null
    signal methodPicked(string method)
    signal directionPicked(string direction)
    signal cancelRequested()
    signal sendCodeEdited(string code)
    signal pasteRequested()
    signal chooseRequested()
    signal removeRequested(string path)
    signal sendRequested()
    signal linkAccountRequested()
    signal revealPackagesRequested()
    signal createCodeRequested()
    signal copyCodeRequested(string code)
    signal collectRequested()
    signal retryRequested()
    signal receiverChosen(string id)
    signal showingCodeQRRequested(bool showing)
    signal openRequested(string path)
    signal revealRequested(string path)
    signal saveRequested(string path)

    objectName: "macTransferSetupPage"
    spacing: 19

    SetupView { id: setup }

    // The how-to card's lines: fixed items, each shown for its method, so a change of the page's
    // state never rebuilds them.
    component GuideLine: Text {
        wrapMode: Text.Wrap
        font.pixelSize: Corvalith.subheadline
        color: Corvalith.secondaryInk
        Layout.fillWidth: true
    }

    PageHeader { title: setup.title; subtitle: "Open Tindrel on both devices." }

    RowLayout {
        objectName: "macOperationProgressRow"
        visible: setup.progressText.length > 0
        spacing: 9
        Layout.fillWidth: true
        TintedBusyIndicator { running: parent.visible; implicitWidth: 20; implicitHeight: 20 }
        Text {
            text: setup.progressRowText
            font.pixelSize: Corvalith.subheadline
            color: Corvalith.ink
        }
        Item { Layout.fillWidth: true }
        BorderedButton {
            objectName: "macCancelOperation"
            text: "Cancel"
            enabled: !setup.stopping
            onClicked: setupPage.cancelRequested()
        }
    }

    RowLayout {
        spacing: 12
        enabled: !setup.busy
        TabBar {
            objectName: "macConnectionPicker"
            currentIndex: setup.method === "Cable" ? 1 : 0
            SegmentButton { objectName: "macConnectionWireless"; text: "Wireless"; onClicked: setupPage.methodPicked("Wireless") }
            SegmentButton { objectName: "macConnectionCable"; text: "Cable"; onClicked: setupPage.methodPicked("Cable") }
        }
        TabBar {
            objectName: "macDirectionPicker"
            visible: setup.showsDirectionPicker
            currentIndex: setup.direction === "Receive" ? 1 : 0
            SegmentButton { objectName: "macDirectionShare"; text: "Share"; onClicked: setupPage.directionPicked("Send") }
            SegmentButton { objectName: "macDirectionReceive"; text: "Receive"; onClicked: setupPage.directionPicked("Receive") }
        }
    }

    NoticeLabel {
        text: setupPage.noticeText
        isError: setupPage.noticeIsError
    }

    // The main card beside the how-to card; below it where the page is too narrow for both.
    GridLayout {
        id: columns
        objectName: "macTransferColumns"
        readonly property bool sideBySide: ScreenColumns.sideBySide(width, setup.sideCardWidth)
        columns: sideBySide ? 2 : 1
        columnSpacing: 16
        rowSpacing: 16
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Rectangle {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            implicitHeight: body.implicitHeight + 30
            radius: 16
            color: Corvalith.surface
            HairlineBorder { cornerRadius: 16 }
            ColumnLayout {
                id: body
                anchors.fill: parent
                anchors.margins: 15
                spacing: 13
                ColumnLayout {
                    objectName: "macLinkAccountPrompt"
                    visible: setup.body === "linkAccountPrompt"
                    spacing: 8
                    Layout.fillWidth: true
                    // The window's own link-account prompt where the host gives one.
                    Loader {
                        active: setupPage.linkPrompt !== null
                        visible: active
                        sourceComponent: setupPage.linkPrompt
                        Layout.fillWidth: true
                    }
                    Text {
                        visible: setupPage.linkPrompt === null
                        text: "Link your account to send wirelessly"
                        font.pixelSize: Corvalith.headline
                        font.weight: Font.DemiBold
                        color: Corvalith.ink
                    }
                    AccentButton {
                        visible: setupPage.linkPrompt === null
                        text: "Link account"
                        onClicked: setupPage.linkAccountRequested()
                    }
                }
                SendPane { visible: setup.body === "sendPane"; page: setupPage }
                ReceiveCard { visible: setup.body === "receiveCard"; page: setupPage }
                ReceivedFiles {
                    // Takes no room (and no spacing) while it has nothing to show.
                    visible: setup.body !== "sendPane"
                             && (setup.showsRetry
                                 || (setupPage.restoredFiles !== null
                                     && setupPage.restoredFiles.count > 0))
                    page: setupPage
                }
            }
        }
        Rectangle {
            objectName: "macTransferGuide"
            // A fixed width beside the main card, the full width under it.
            Layout.fillWidth: !columns.sideBySide
            Layout.preferredWidth: columns.sideBySide ? setup.sideCardWidth : -1
            Layout.minimumWidth: columns.sideBySide ? setup.sideCardWidth : 0
            Layout.maximumWidth: columns.sideBySide ? setup.sideCardWidth : Number.POSITIVE_INFINITY
            Layout.alignment: Qt.AlignTop
            implicitHeight: guide.implicitHeight + 28
            radius: 13
            color: Qt.rgba(Corvalith.accentWash.r, Corvalith.accentWash.g, Corvalith.accentWash.b, 0.47)
            ColumnLayout {
                id: guide
                anchors.fill: parent
                anchors.margins: 14
                spacing: setup.method === "Cable" ? 10 : 9
                IconLabel {
                    objectName: "macTransferGuideTitle"
                    icon: setup.method === "Cable" ? "cable" : "wifi"
                    text: setup.method === "Cable" ? "Use an iPhone cable" : "Wireless transfer"
                    // Wraps inside the card rather than widening it.
                    maximumLineCount: 2
                    textWidth: Math.max(0, guide.width - Corvalith.headline - 9)
                    pixelSize: Corvalith.headline
                    bold: true
                    color: Corvalith.accent
                }
                GuideLine {
                    visible: setup.method === "Cable"
                    text: "Connect your unlocked iPhone with a data cable and tap Trust if asked."
                }
                GuideLine {
                    visible: setup.method === "Cable"
                    text: "In the file manager, select your iPhone in the sidebar. Open Files and find Tindrel."
                }
                GuideLine {
                    visible: setup.method === "Cable"
                    text: setup.cableGuideLine
                }
                GuideLine {
                    visible: setup.method === "Cable"
                    text: "The file manager shows progress while it copies the packages."
                }
                GuideLine {
                    visible: setup.method !== "Cable"
                    text: "The receiver creates a code. The sender pastes the code, chooses files, and sends them."
                }
                GuideLine {
                    visible: setup.method !== "Cable"
                    text: setup.wirelessGuideLine
                }
            }
        }
    }
}
