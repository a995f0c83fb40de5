import QtQuick
import QtQuick.Controls.Basic
import Tindrel.App

// The switch of every view: an accent track when on, a pale one when off, a white knob.
Switch {
    id: control
    Accessible.name: text
    spacing: 10
    font.pixelSize: Corvalith.body
    opacity: enabled ? 1 : 0.45
    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Corvalith.accent : Qt.darker(Corvalith.hairline, 1.06)
        border.width: control.visualFocus ? 2 : 0
        border.color: Qt.darker(Corvalith.accent, 1.3)
        Behavior on color { ColorAnimation { duration: 120 } }
        Rectangle {
            width: 18
            height: 18
            radius: 9
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: control.down ? Corvalith.accentWash : Corvalith.surface
            border.width: 1
            border.color: control.checked ? Qt.darker(Corvalith.accent, 1.1) : Corvalith.hairline
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: Text {
        text: control.text
        font: control.font
        color: Corvalith.ink
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        leftPadding: control.indicator.width + control.spacing
    }
}
