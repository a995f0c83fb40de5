import QtQuick
import QtQuick.Controls.Basic
import Tindrel.App

// The busy indicator of every view: an accent arc turning on a pale ring.
BusyIndicator {
    id: control
    implicitWidth: 20
    implicitHeight: 20
    padding: 0
    contentItem: Item {
        implicitWidth: 20
        implicitHeight: 20
        visible: control.running
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: Math.max(2, width / 9)
            border.color: Corvalith.accentWash
        }
        Canvas {
            id: arc
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                const line = Math.max(2, width / 9)
                ctx.reset()
                ctx.strokeStyle = Corvalith.accent
                ctx.lineWidth = line
                ctx.lineCap = "round"
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, (Math.min(width, height) - line) / 2, 0, Math.PI * 1.4)
                ctx.stroke()
            }
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            RotationAnimator on rotation {
                running: control.running && control.visible
                loops: Animation.Infinite
                from: 0
                to: 360
                duration: 900
            }
        }
    }
}
