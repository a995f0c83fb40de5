import QtQuick
import QtQuick.Layouts
import Tindrel.App

// Asks for an account link (or its verification) before wireless transfers; offers the way to
// Settings except on Settings itself. Placed by plain bindings rather than a layout: the texts
// wrap to the width they are given, and a layout placed the text under the title's first line
// only, the second line drawn over it, until something else laid it out again.
Item {
    id: prompt
    required property TindrelWindow shell
    readonly property int spacing: 8
    Layout.fillWidth: true
    implicitHeight: button.visible ? button.y + button.height : body.y + body.height
    Text {
        id: title
        objectName: "macLinkPromptTitle"
        width: prompt.width
        text: prompt.shell.linkPromptTitle
        font.pixelSize: Corvalith.headline
        font.weight: Font.DemiBold
        color: Corvalith.ink
        // The prompt also stands in narrow columns (the Settings page's plans column).
        wrapMode: Text.Wrap
    }
    Text {
        id: body
        objectName: "macLinkPromptText"
        y: title.height + prompt.spacing
        width: prompt.width
        text: "A linked Free account includes one Wi-Fi transfer up to 1 GB. Cable transfers are available."
        font.pixelSize: Corvalith.body
        color: Corvalith.secondaryInk
        wrapMode: Text.Wrap
    }
    AccentButton {
        id: button
        objectName: "macLinkPromptAccountButton"
        y: body.y + body.height + prompt.spacing
        visible: prompt.shell.page !== "Settings"
        text: "Account and plan"
        onClicked: prompt.shell.showPage("Settings")
    }
}
