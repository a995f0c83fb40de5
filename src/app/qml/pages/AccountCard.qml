import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The account link card of Settings: linked, code pending, or not linked, and the account's
// notice under it.
PlainCard {
    id: card
    required property TindrelWindow shell
    readonly property AccountCardPresenter model: shell.pages.accountCard
    objectName: "macAccountCard"

    IconLabel {
        icon: "account_circle"
        text: "Account and plan"
        pixelSize: Corvalith.headline
        bold: true
        iconColor: Corvalith.accent
    }
    Text {
        visible: card.model.sandbox
        text: "Sandbox testing"
        font.pixelSize: Corvalith.caption
        color: Corvalith.secondaryInk
    }

    // Linked.
    ColumnLayout {
        objectName: "macAccountLinked"
        visible: card.model.state === "linked"
        spacing: 12
        Layout.fillWidth: true
        Text {
            objectName: "macAccountStatus"
            text: card.model.statusLine
            font.pixelSize: Corvalith.body
            font.weight: Font.DemiBold
            color: Corvalith.ink
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            visible: card.model.sessionOnly
            text: "Tindrel can keep this link for this session only."
            color: Corvalith.secondaryInk
            font.pixelSize: Corvalith.body
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Flow {
            enabled: !card.model.busy
            spacing: 8
            Layout.fillWidth: true
            BorderedButton { objectName: "macAccountRefreshPlan"; text: "Refresh plan"; onClicked: card.model.refreshPlan() }
            BorderedButton { objectName: "macAccountUnlink"; text: "Unlink this computer"; onClicked: card.model.unlink() }
        }
    }

    // A code awaits approval.
    ColumnLayout {
        objectName: "macAccountPending"
        visible: card.model.state === "pending"
        spacing: 12
        Layout.fillWidth: true
        Text {
            text: "On your iPhone, open Tindrel → Settings → Account and plans. Sign in, enter this code, then tap Approve device."
            color: Corvalith.secondaryInk
            font.pixelSize: Corvalith.body
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        // The button goes under the code where the column is too narrow for both.
        Flow {
            spacing: 14
            Layout.fillWidth: true
            TextEdit {
                objectName: "macLinkingCode"
                text: card.model.code
                readOnly: true
                selectByMouse: true
                font.family: "monospace"
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: Corvalith.ink
                Accessible.name: "Linking code " + card.model.code
            }
            BorderedButton { objectName: "macCopyLinkingCode"; text: "Copy code"; onClicked: card.model.copyCode() }
        }
        Text {
            objectName: "macLinkingCodeExpiry"
            text: card.model.validUntil
            font.pixelSize: Corvalith.caption
            color: Corvalith.secondaryInk
        }
        AccentButton {
            objectName: "macSignInPending"
            text: "Sign in with Google"
            enabled: !card.model.busy
            onClicked: card.model.openSignInPage()
        }
        BorderedButton {
            objectName: "macCancelLinking"
            text: "Cancel linking"
            enabled: !card.model.busy
            onClicked: card.model.unlink()
        }
    }

    // Not linked.
    ColumnLayout {
        objectName: "macAccountNotLinked"
        visible: card.model.state === "notLinked"
        spacing: 12
        Layout.fillWidth: true
        Text {
            text: "Link this computer to use your phone’s account and wireless allowance."
            color: Corvalith.secondaryInk
            font.pixelSize: Corvalith.body
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ColumnLayout {
            spacing: 10
            AccentButton {
                objectName: "macSignIn"
                text: "Sign in with Google"
                enabled: !card.model.busy
                onClicked: card.model.openSignInPage()
            }
            BorderedButton {
                objectName: "macLinkWithPhone"
                text: "Link with iPhone"
                enabled: !card.model.busy
                onClicked: card.model.startLink()
            }
            RowLayout {
                visible: card.model.busy
                spacing: 8
                TintedBusyIndicator { running: parent.visible; Layout.preferredWidth: 16; Layout.preferredHeight: 16 }
                Text { text: "Creating a linking code…"; color: Corvalith.secondaryInk; font.pixelSize: Corvalith.body }
            }
        }
    }

    IconLabel {
        objectName: "macSignInNoBrowser"
        visible: card.model.browserNotice.length > 0
        icon: "info_outline"
        text: card.model.browserNotice
        pixelSize: Corvalith.caption
        color: Corvalith.secondaryInk
        maximumLineCount: 3
        textWidth: card.width - 2 * card.padding - 24
    }
    IconLabel {
        objectName: "macAccountNotice"
        visible: card.model.notice.length > 0
        icon: "info_outline"
        text: card.model.notice
        pixelSize: Corvalith.caption
        color: Corvalith.secondaryInk
        maximumLineCount: 3
        textWidth: card.width - 2 * card.padding - 24
    }
}
