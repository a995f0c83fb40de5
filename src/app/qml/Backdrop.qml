import QtQuick
import Tindrel.App

// The window's background: the canvas colour with two soft accent glows in opposite corners.
Canvas {
    id: backdrop
    Accessible.ignored: true
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.fillStyle = Corvalith.canvas
        ctx.fillRect(0, 0, width, height)
        const a = Corvalith.accent
        let g = ctx.createRadialGradient(0, 0, 10, 0, 0, 430)
        g.addColorStop(0, Qt.rgba(a.r, a.g, a.b, 0.13))
        g.addColorStop(1, Qt.rgba(a.r, a.g, a.b, 0))
        ctx.fillStyle = g
        ctx.fillRect(0, 0, width, height)
        g = ctx.createRadialGradient(width, height, 0, width, height, 250)
        g.addColorStop(0, Qt.rgba(a.r, a.g, a.b, 0.08))
        g.addColorStop(1, Qt.rgba(a.r, a.g, a.b, 0))
        ctx.fillStyle = g
        ctx.fillRect(0, 0, width, height)
    }
}
