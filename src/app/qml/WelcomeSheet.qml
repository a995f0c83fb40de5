import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The first-run greeting. Both buttons, Return and any dismissal finish it for good.
Popup {
    id: sheet
    required property TindrelWindow shell
    objectName: "macWelcomeSheet"
    modal: true
    dim: true
    visible: !shell.sawWelcome
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - implicitHeight) / 2) : 0
    width: Math.min(805, parent ? parent.width - 24 : 805)
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onClosed: shell.finishWelcome()
    readonly property bool narrow: width < 700

    background: Item {
        Backdrop { anchors.fill: parent; layer.enabled: false }
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            radius: 12
            border.color: Corvalith.hairline
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.visible
        onActivated: sheet.shell.finishWelcome()
    }

    contentItem: ColumnLayout {
        spacing: 14
        GlassCard {
            cornerRadius: 17
            Layout.fillWidth: true
            Layout.margins: 18
            Layout.bottomMargin: 0
            implicitHeight: 44
            IconLabel {
                anchors.verticalCenter: parent.verticalCenter
                x: 14
                icon: "swap_horiz"
                text: "Welcome to Tindrel"
                bold: true
            }
        }
        RowLayout {
            spacing: 24
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            ColumnLayout {
                spacing: 12
                Layout.maximumWidth: 370
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: "One app. All four platforms."
                    Repeater {
                        model: ["One app.", "All four platforms."]
                        delegate: Text {
                            required property string modelData
                            text: modelData
                            Layout.fillWidth: true
                            Layout.preferredHeight: 50
                            font.family: CorvalithAssets.fontsRegistered ? CorvalithAssets.heroFamily : Qt.application.font.family
                            font.bold: true
                            font.pixelSize: 41
                            font.letterSpacing: -1.4
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: Math.round(41 * 0.8)
                            verticalAlignment: Text.AlignVCenter
                            maximumLineCount: 1
                            color: Corvalith.ink
                            Accessible.ignored: true
                        }
                    }
                }
                Text {
                    text: "Send photos, videos, and documents between iPhone, Android, Mac, and Windows."
                    font.pixelSize: Corvalith.callout
                    color: Corvalith.secondaryInk
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                IconLabel {
                    icon: "swap_horiz"
                    text: "Mac ↔ Windows, iPhone ↔ Android, and more"
                    bold: true
                }
                IconLabel {
                    icon: "info_outline"
                    text: "Install Tindrel on both devices and open Connect."
                    color: Corvalith.secondaryInk
                }
                AbstractButton {
                    objectName: "macWelcomeGetTindrel"
                    Accessible.role: Accessible.Link
                    Accessible.name: "Get Tindrel for your other devices"
                    onClicked: sheet.shell.pages.webLinks.open(objectName)
                    contentItem: Text {
                        text: "Get Tindrel for your other devices"
                        font.pixelSize: Corvalith.subheadline
                        font.weight: Font.DemiBold
                        color: Corvalith.accent
                    }
                }
                TextEdit {
                    objectName: "macWelcomeGetTindrelNoBrowser"
                    visible: sheet.shell.pages.webLinks.failedPlace === "macWelcomeGetTindrel"
                    text: visible ? sheet.shell.pages.webLinks.failure : ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: Corvalith.caption
                    color: Corvalith.secondaryInk
                    Layout.fillWidth: true
                }
            }
            DeviceStage {
                objectName: "macWelcomeDeviceStage"
                Layout.preferredWidth: sheet.narrow ? 300 : 382
                Layout.preferredHeight: sheet.narrow ? 236 : 300
            }
        }
        GlassCard {
            cornerRadius: 20
            Layout.fillWidth: true
            Layout.margins: 18
            Layout.topMargin: 0
            implicitHeight: 60
            RowLayout {
                anchors.fill: parent
                anchors.margins: 10
                Item { Layout.fillWidth: true }
                BorderedButton {
                    objectName: "macWelcomeSkip"
                    text: "Skip for now"
                    flat: true
                    onClicked: sheet.shell.finishWelcome()
                }
                AbstractButton {
                    objectName: "macWelcomeContinue"
                    implicitWidth: 132
                    implicitHeight: 40
                    Accessible.name: "Continue"
                    onClicked: sheet.shell.finishWelcome()
                    background: Rectangle { radius: 12; color: Corvalith.accent }
                    contentItem: Text {
                        text: "Continue"
                        color: "white"
                        font.pixelSize: Corvalith.subheadline
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
