import QtQuick
import QtQuick.Controls.Basic
import Tindrel.App

// The progress bar of every view: the accent on its pale wash; an indeterminate bar sweeps a
// segment across.
ProgressBar {
    id: bar
    background: Rectangle {
        implicitWidth: 160
        implicitHeight: 6
        radius: 3
        color: Corvalith.accentWash
        border.width: 1
        border.color: Corvalith.hairline
    }
    contentItem: Item {
        implicitWidth: 160
        implicitHeight: 6
        clip: true
        Rectangle {
            visible: !bar.indeterminate
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: 3
            color: Corvalith.accent
        }
        Rectangle {
            id: sweep
            visible: bar.indeterminate
            width: parent.width / 3
            height: parent.height
            radius: 3
            color: Corvalith.accent
            NumberAnimation on x {
                running: bar.indeterminate && bar.visible
                loops: Animation.Infinite
                from: -sweep.width
                to: sweep.parent.width
                duration: 1200
            }
        }
    }
}
