import QtQuick
import Tindrel.App

// The welcome sheet's illustration: four devices joined to a centre badge. Every position and size
// comes from CorvalithAssets.stage, which the tests check.
Item {
    id: stage
    readonly property var geometry: CorvalithAssets.stage(width, height)
    Accessible.ignored: true
    enabled: false

    CorvalithStageConnections {
        anchors.fill: parent
    }

    Repeater {
        model: stage.geometry.devices
        delegate: Column {
            required property var modelData
            x: modelData.x - width / 2
            y: modelData.y - height / 2
            spacing: 6
            Column {
                spacing: 1
                anchors.horizontalCenter: parent.horizontalCenter
                Rectangle {
                    width: modelData.bodyWidth
                    height: modelData.bodyHeight
                    radius: modelData.cornerRadius
                    border.width: 1.25
                    border.color: Qt.rgba(0.65, 0.74, 0.88, 1)
                    gradient: Gradient {
                        GradientStop { position: 0; color: "white" }
                        GradientStop { position: 1; color: Corvalith.accentWash }
                    }
                    Text {
                        anchors.centerIn: parent
                        text: modelData.glyph
                        font.family: CorvalithAssets.iconFamily
                        font.pixelSize: modelData.glyphSize
                        color: Corvalith.accent
                    }
                    Rectangle {
                        visible: modelData.phone
                        width: modelData.name === "iPhone" ? 13 : 4
                        height: 3
                        radius: 1.5
                        y: 6
                        anchors.horizontalCenter: parent.horizontalCenter
                        color: Qt.rgba(Corvalith.secondaryInk.r, Corvalith.secondaryInk.g,
                                       Corvalith.secondaryInk.b, 0.7)
                    }
                }
                Rectangle {
                    visible: modelData.name === "Mac"
                    width: modelData.bodyWidth + 11
                    height: 4
                    radius: 2
                    anchors.horizontalCenter: parent.horizontalCenter
                    color: Qt.rgba(Corvalith.accent.r, Corvalith.accent.g, Corvalith.accent.b, 0.22)
                }
                Column {
                    visible: modelData.name === "Windows"
                    anchors.horizontalCenter: parent.horizontalCenter
                    Rectangle {
                        width: 8; height: 7
                        anchors.horizontalCenter: parent.horizontalCenter
                        color: Qt.rgba(Corvalith.accent.r, Corvalith.accent.g, Corvalith.accent.b, 0.22)
                    }
                    Rectangle {
                        width: 0.33 * modelData.bodyWidth; height: 3; radius: 1.5
                        anchors.horizontalCenter: parent.horizontalCenter
                        color: Qt.rgba(Corvalith.accent.r, Corvalith.accent.g, Corvalith.accent.b, 0.22)
                    }
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: modelData.name
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Corvalith.ink
            }
        }
    }

    Rectangle {
        x: stage.geometry.centre.x - width / 2
        y: stage.geometry.centre.y - height / 2
        width: stage.geometry.badgeSide
        height: width
        radius: stage.geometry.badgeRadius
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0.35, 0.52, 1.0, 1) }
            GradientStop { position: 1; color: Corvalith.accent }
        }
        Icon {
            anchors.centerIn: parent
            name: "swap_horiz"
            size: stage.geometry.badgeGlyphSize
            color: "white"
        }
    }
}
