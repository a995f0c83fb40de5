import QtQuick
import QtQuick.Layouts
import Tindrel.App

// A page's heading: a large title announced as a heading, and a subtitle.
ColumnLayout {
    property string title
    property string subtitle
    spacing: 6
    Layout.fillWidth: true
    Text {
        text: parent.title
        font.pixelSize: 34
        font.bold: true
        font.letterSpacing: -0.8
        color: Corvalith.ink
        Accessible.role: Accessible.Heading
        Accessible.name: text
        // A long title takes a second line on a narrow window rather than losing its end.
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        text: parent.subtitle
        visible: text.length > 0
        font.pixelSize: Corvalith.title3
        color: Corvalith.secondaryInk
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
