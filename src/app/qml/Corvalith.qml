pragma Singleton
import QtQuick

// The palette and text styles every view draws with. One value per colour: the window is always
// light.
QtObject {
    readonly property color canvas: Qt.rgba(244 / 255, 246 / 255, 252 / 255, 1)
    readonly property color surface: "white"
    readonly property color ink: Qt.rgba(18 / 255, 27 / 255, 50 / 255, 1)
    readonly property color secondaryInk: Qt.rgba(82 / 255, 97 / 255, 122 / 255, 1)
    readonly property color hairline: Qt.rgba(218 / 255, 226 / 255, 240 / 255, 1)
    readonly property color accent: Qt.rgba(16 / 255, 52 / 255, 230 / 255, 1)
    readonly property color accentWash: Qt.rgba(233 / 255, 238 / 255, 255 / 255, 1)
    readonly property color error: "#d70015"
    readonly property color green: "#28a745"
    readonly property color gray: "#8e8e93"
    // The glass card's translucent fill: the backdrop's glow shows through it.
    readonly property color glass: Qt.rgba(1, 1, 1, 0.66)

    // Text styles, in pixels at the desktop's scale.
    readonly property int largeTitle: 26
    readonly property int title3: 17
    readonly property int headline: 14
    readonly property int body: 14
    readonly property int callout: 14
    readonly property int subheadline: 13
    readonly property int caption: 12
    readonly property int caption2: 11

    readonly property int cardRadius: 16
}
