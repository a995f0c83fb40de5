import QtQuick
import QtQuick.Layouts
import Tindrel.App
import Tindrel.Screens

// The decorative radar beside the nearby-device list: a glow, three rings round the broadcast
// tile, and up to three devices with their names. Hidden from accessibility.
Item {
    id: field
    property var names: []
    Accessible.ignored: true
    clip: true

    DiscoveryFieldView {
        id: geometry
        width: field.width
        height: field.height
        count: field.names.length
    }

    Rectangle {
        // The glow: the accent fading out from the middle.
        anchors.centerIn: parent
        width: 2 * 1.45 * geometry.radius
        height: width
        radius: width / 2
        gradient: null
        color: "transparent"
        Canvas {
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const r = width / 2
                const g = ctx.createRadialGradient(r, r, 5, r, r, r)
                g.addColorStop(0, Qt.rgba(Corvalith.accent.r, Corvalith.accent.g, Corvalith.accent.b, 0.12))
                g.addColorStop(1, Qt.rgba(Corvalith.accent.r, Corvalith.accent.g, Corvalith.accent.b, 0))
                ctx.fillStyle = g
                ctx.fillRect(0, 0, width, height)
            }
            onWidthChanged: requestPaint()
        }
    }
    Repeater {
        model: geometry.rings
        delegate: Rectangle {
            required property real modelData
            x: geometry.centreX - modelData / 2
            y: geometry.centreY - modelData / 2
            width: modelData
            height: modelData
            radius: modelData / 2
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(Corvalith.accent.r, Corvalith.accent.g, Corvalith.accent.b, 0.17)
        }
    }
    Rectangle {
        x: geometry.centreX - 26
        y: geometry.centreY - 26
        width: 52
        height: 52
        radius: 18
        color: Corvalith.accent
        Icon { anchors.centerIn: parent; name: "wifi_tethering"; size: 24; color: "white" }
    }
    Repeater {
        model: geometry.devices
        delegate: Column {
            required property var modelData
            required property int index
            width: 94
            x: modelData.x - width / 2
            y: modelData.y - height / 2
            spacing: 4
            GlassCard {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 46
                height: 46
                Icon { anchors.centerIn: parent; name: "desktop_windows"; size: 22; color: Corvalith.accent }
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: field.names[index] ?? ""
                font.pixelSize: Corvalith.caption
                color: Corvalith.ink
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
