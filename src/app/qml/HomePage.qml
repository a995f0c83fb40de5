import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The Home page: the hero card that leads to connecting (with the radar while there is room),
// then recent activity beside the allowance and cable cards, or under them when narrow.
ColumnLayout {
    id: page
    required property TindrelWindow shell
    readonly property PagesPresenter pages: shell.pages
    objectName: "macHomePage"
    spacing: 15

    Rectangle {
        id: hero
        objectName: "macHomeHero"
        Layout.fillWidth: true
        implicitHeight: heroRow.implicitHeight + 26
        radius: 23
        color: Qt.rgba(0.976, 0.984, 1.0, 1)
        HairlineBorder { cornerRadius: 23 }
        // Decided on the page's own width: the card's width follows its content's minimum, which
        // would keep a layout once chosen.
        readonly property int radarWidth: page.pages.heroRadarWidth(page.width, heroTexts.idealWidth)

        RowLayout {
            id: heroRow
            anchors { left: parent.left; right: parent.right; top: parent.top }
            anchors.leftMargin: 26
            anchors.rightMargin: 13
            anchors.topMargin: 13
            spacing: hero.radarWidth === 430 ? 20 : 12

            ColumnLayout {
                id: heroTexts
                spacing: 12
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                // The texts' own width, unwrapped: what decides whether the radar fits beside.
                readonly property real idealWidth: Math.max(titleMetrics.advanceWidth, subtitleMetrics.advanceWidth,
                                                            connect.implicitWidth)
                TextMetrics { id: titleMetrics; font: title.font; text: title.text }
                TextMetrics { id: subtitleMetrics; font: subtitle.font; text: subtitle.text }

                Rectangle {
                    implicitWidth: badge.implicitWidth + 18
                    implicitHeight: badge.implicitHeight + 12
                    radius: height / 2
                    color: Corvalith.accentWash
                    IconLabel {
                        id: badge
                        anchors.centerIn: parent
                        icon: "wifi_tethering"
                        text: "Nearby sharing"
                        pixelSize: Corvalith.caption
                        bold: true
                        color: Corvalith.accent
                    }
                }
                Text {
                    id: title
                    objectName: "macHomeTitle"
                    text: "Connect to another device"
                    font.family: CorvalithAssets.fontsRegistered ? CorvalithAssets.heroFamily : font.family
                    font.pixelSize: 35
                    font.bold: true
                    font.letterSpacing: -1.05
                    color: Corvalith.ink
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    id: subtitle
                    text: "Pair once to share files in either direction."
                    font.pixelSize: Corvalith.callout
                    color: Corvalith.secondaryInk
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                AbstractButton {
                    id: connect
                    objectName: "macHomeConnect"
                    enabled: !page.shell.transfers.busy
                    opacity: enabled ? 1 : 0.45
                    implicitWidth: Math.max(154, connectLabel.implicitWidth + 40)
                    implicitHeight: 48
                    Accessible.role: Accessible.Button
                    Accessible.name: connectLabel.text
                    onClicked: page.shell.showTransfer("Wireless", "Send")
                    background: Rectangle { radius: 13; color: connect.down ? Qt.darker(Corvalith.accent, 1.2) : Corvalith.accent }
                    contentItem: Item {
                        IconLabel {
                            id: connectLabel
                            objectName: "macHomeConnectLabel"
                            anchors.centerIn: parent
                            icon: "arrow_forward"
                            text: page.shell.transfers.wirelessPeerCode.length > 0 ? "Resume connection" : "Connect"
                            pixelSize: Corvalith.subheadline
                            bold: true
                            color: "white"
                        }
                    }
                }
                Item { Layout.preferredHeight: 1 }
            }

            RadarPicture {
                objectName: "macHomeRadar"
                visible: hero.radarWidth > 0
                Layout.preferredWidth: hero.radarWidth
                Layout.preferredHeight: hero.radarWidth * 0.62
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }

    // The lower block: wide puts the side column to the right, narrow above.
    GridLayout {
        id: lower
        readonly property bool wide: page.pages.lowerBlockWide(page.width)
        Layout.fillWidth: true
        columns: wide ? 2 : 1
        columnSpacing: 14
        rowSpacing: 14

        ColumnLayout {
            id: activityColumn
            spacing: 9
            Layout.row: lower.wide ? 0 : 1
            Layout.column: 0
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.minimumWidth: lower.wide ? 265 : 0
            Text {
                text: "Recent activity"
                font.pixelSize: Corvalith.headline
                font.weight: Font.DemiBold
                color: Corvalith.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            SettingsRow {
                objectName: "macHomeActivity"
                symbol: "schedule"
                title: page.pages.recentActivityTitle
                subtitle: "View your sent and received files"
                onClicked: page.shell.showPage("Activity")
            }
        }

        ColumnLayout {
            id: sideColumn
            spacing: 9
            Layout.row: 0
            Layout.column: lower.wide ? 1 : 0
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: !lower.wide
            Layout.preferredWidth: lower.wide ? page.pages.sideColumnWidth(page.width) : -1
            AllowanceCard { shell: page.shell }
            SettingsRow {
                objectName: "macHomeCable"
                symbol: "cable"
                title: "Use a cable"
                subtitle: "Set up a supported wired connection."
                enabled: !page.shell.transfers.busy
                onClicked: page.shell.showTransfer("Cable", "Receive")
            }
        }
    }
}
