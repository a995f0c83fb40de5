import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The navigation column: the application's name, one row per page, the cable set-up shortcut,
// the web link, the plan card and the state of wireless receiving.
GlassCard {
    id: sidebar
    required property TindrelWindow shell
    readonly property TransferPort transfers: shell.transfers
    cornerRadius: 21
    implicitWidth: 198

    ColumnLayout {
        objectName: "macSidebarContent"
        anchors.fill: parent
        anchors.margins: 14
        spacing: 11
        // While a transfer runs nothing here responds, and nothing looks as if it would.
        opacity: sidebar.enabled ? 1 : 0.4

        RowLayout {
            spacing: 8
            Layout.bottomMargin: 10
            // The application's icon, drawn as the icon file draws it.
            Rectangle {
                Layout.preferredWidth: 33
                Layout.preferredHeight: 33
                radius: 8
                Accessible.ignored: true
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0.35, 0.52, 1.0, 1) }
                    GradientStop { position: 1; color: Corvalith.accent }
                }
                Icon { anchors.centerIn: parent; name: "swap_horiz"; size: 24; color: "white" }
            }
            Text { text: "Tindrel"; font.pixelSize: 18; font.bold: true; color: Corvalith.ink }
        }

        Column {
            spacing: 4
            Layout.fillWidth: true
            Repeater {
                model: sidebar.shell.pageRawValues()
                delegate: SidebarRow {
                    required property string modelData
                    shell: sidebar.shell
                    pageName: modelData
                }
            }
        }

        Rectangle { height: 1; color: Corvalith.hairline; Layout.fillWidth: true }

        AbstractButton {
            objectName: "macCableSetupButton"
            enabled: sidebar.shell.cableSetupEnabled
            opacity: enabled ? 1 : 0.45
            Layout.fillWidth: true
            implicitHeight: 32
            Accessible.name: "Cable setup"
            onClicked: sidebar.shell.showTransfer("Cable", "Receive")
            contentItem: IconLabel { icon: "cable"; text: "Cable setup"; leftPadding: 9; spacing: 9 }
        }

        AbstractButton {
            objectName: "macGetTindrelLink"
            Layout.fillWidth: true
            implicitHeight: 30
            Accessible.role: Accessible.Link
            Accessible.name: "Get Tindrel"
            onClicked: sidebar.shell.pages.webLinks.open(objectName)
            contentItem: IconLabel {
                icon: "open_in_new"; text: "Get Tindrel"; leftPadding: 9; spacing: 9
                color: Corvalith.accent
            }
        }
        TextEdit {
            objectName: "macGetTindrelLinkNoBrowser"
            visible: sidebar.shell.pages.webLinks.failedPlace === "macGetTindrelLink"
            text: visible ? sidebar.shell.pages.webLinks.failure : ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.pixelSize: Corvalith.caption
            color: Corvalith.secondaryInk
            Layout.fillWidth: true
        }

        Item { Layout.fillHeight: true }

        Rectangle {
            objectName: "macSidebarPlanCard"
            Layout.fillWidth: true
            implicitHeight: planColumn.implicitHeight + 20
            radius: 12
            color: Corvalith.surface
            HairlineBorder { cornerRadius: 12 }
            ColumnLayout {
                id: planColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
                spacing: 4
                Text {
                    text: "CURRENT PLAN"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: Corvalith.secondaryInk
                }
                Text {
                    objectName: "macSidebarPlanName"
                    visible: sidebar.shell.planShowsPlan
                    text: sidebar.shell.planName
                    font.pixelSize: Corvalith.subheadline
                    font.weight: Font.DemiBold
                    color: Corvalith.ink
                }
                Text {
                    visible: sidebar.shell.planShowsPlan
                    text: sidebar.shell.planBalance
                    font.pixelSize: Corvalith.caption
                    color: Corvalith.secondaryInk
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                AbstractButton {
                    objectName: "macSidebarAccountButton"
                    visible: !sidebar.shell.planShowsPlan
                    Accessible.role: Accessible.Link
                    Accessible.name: "Account and plan"
                    onClicked: sidebar.shell.showPage("Settings")
                    contentItem: Text {
                        text: "Account and plan"
                        font.pixelSize: Corvalith.subheadline
                        color: Corvalith.accent
                    }
                }
            }
        }

        RowLayout {
            objectName: "macReceiveStatus"
            spacing: 6
            Layout.fillWidth: true
            Rectangle {
                width: 7; height: 7; radius: 3.5
                color: sidebar.transfers.wirelessReceiveEnabled ? Corvalith.green : Corvalith.gray
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 4
            }
            Text {
                text: sidebar.transfers.receiveStatus
                font.pixelSize: Corvalith.caption2
                color: Corvalith.secondaryInk
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }
}
