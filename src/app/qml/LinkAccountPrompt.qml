import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// Asks for an account link (or its verification) before wireless transfers; offers the way to
// Settings except on Settings itself.
ColumnLayout {
    id: prompt
    required property TindrelWindow shell
    spacing: 8
    Layout.fillWidth: true
    Text {
        objectName: "macLinkPromptTitle"
        text: prompt.shell.linkPromptTitle
        font.pixelSize: Corvalith.headline
        font.weight: Font.DemiBold
        color: Corvalith.ink
        // The prompt also stands in narrow columns (the Settings page's plans column).
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        text: "A linked Free account includes one Wi-Fi transfer up to 1 GB. Cable transfers are available."
        font.pixelSize: Corvalith.body
        color: Corvalith.secondaryInk
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    AccentButton {
        objectName: "macLinkPromptAccountButton"
        visible: prompt.shell.page !== "Settings"
        text: "Account and plan"
        onClicked: prompt.shell.showPage("Settings")
    }
}
