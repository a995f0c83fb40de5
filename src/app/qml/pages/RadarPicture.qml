import QtQuick
import Tindrel.App

// The Home hero's radar: rings around this computer with a sweep and a few devices found, drawn
// here rather than carried as a picture.
Canvas {
    id: radar
    implicitHeight: width * 0.62
    Accessible.ignored: true
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const w = width, h = height
        if (w <= 0 || h <= 0)
            return
        const cx = w / 2, cy = h / 2
        const r = Math.min(w, h) / 2 - 4
        const accent = Corvalith.accent
        // The glow behind the rings.
        const glow = ctx.createRadialGradient(cx, cy, 0, cx, cy, r)
        glow.addColorStop(0, Qt.rgba(accent.r, accent.g, accent.b, 0.16))
        glow.addColorStop(1, Qt.rgba(accent.r, accent.g, accent.b, 0))
        ctx.fillStyle = glow
        ctx.beginPath(); ctx.arc(cx, cy, r, 0, 2 * Math.PI); ctx.fill()
        // The rings.
        ctx.lineWidth = 1
        for (let i = 1; i <= 4; ++i) {
            ctx.strokeStyle = Qt.rgba(accent.r, accent.g, accent.b, 0.10 + 0.06 * (4 - i))
            ctx.beginPath(); ctx.arc(cx, cy, r * i / 4, 0, 2 * Math.PI); ctx.stroke()
        }
        // The sweep: a wedge that fades behind its leading edge.
        const steps = 24
        for (let s = 0; s < steps; ++s) {
            const a0 = -Math.PI / 2 + s * (Math.PI / 3) / steps
            const a1 = a0 + (Math.PI / 3) / steps + 0.01
            ctx.fillStyle = Qt.rgba(accent.r, accent.g, accent.b, 0.22 * s / steps)
            ctx.beginPath(); ctx.moveTo(cx, cy); ctx.arc(cx, cy, r, a0, a1); ctx.closePath(); ctx.fill()
        }
        // Devices found on the rings.
        const devices = [[0.55, -0.35], [0.78, 0.9], [0.42, 2.2], [0.9, 3.6], [0.66, 4.9]]
        for (const d of devices) {
            const x = cx + Math.cos(d[1]) * r * d[0], y = cy + Math.sin(d[1]) * r * d[0]
            ctx.fillStyle = Qt.rgba(accent.r, accent.g, accent.b, 0.18)
            ctx.beginPath(); ctx.arc(x, y, r * 0.06, 0, 2 * Math.PI); ctx.fill()
            ctx.fillStyle = accent
            ctx.beginPath(); ctx.arc(x, y, r * 0.025, 0, 2 * Math.PI); ctx.fill()
        }
        // This computer at the centre.
        ctx.fillStyle = accent
        ctx.beginPath(); ctx.arc(cx, cy, r * 0.1, 0, 2 * Math.PI); ctx.fill()
        ctx.fillStyle = "white"
        ctx.fillRect(cx - r * 0.045, cy - r * 0.03, r * 0.09, r * 0.055)
    }
}
