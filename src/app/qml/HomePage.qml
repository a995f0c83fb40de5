import QtQuick
import QtQuick.Layouts
import Tindrel.App

// The Home page, in its first form: ways into sending and receiving, and the account prompt.
ColumnLayout {
    id: page
    required property TindrelWindow shell
    objectName: "macHomePage"
    spacing: 15
    PageHeader {
        title: "Tindrel"
        subtitle: "Send photos, videos, and documents between this computer and your other devices."
    }
    SettingsRow {
        objectName: "macHomeSendFiles"
        symbol: "swap_vert"
        title: "Send files"
        subtitle: "Choose files and paste the receiver's pairing code."
        onClicked: page.shell.showTransfer("Wireless", "Send")
    }
    SettingsRow {
        objectName: "macHomeReceiveFiles"
        symbol: "swap_horiz"
        title: "Receive files"
        subtitle: "Show this computer's pairing code to the sending device."
        onClicked: page.shell.showTransfer("Wireless", "Receive")
    }
    SettingsRow {
        objectName: "macHomeCableFiles"
        symbol: "cable"
        title: "Cable transfer"
        subtitle: "Exchange encrypted packages through a folder and a USB cable."
        onClicked: page.shell.showTransfer("Cable", "Receive")
    }
    LinkAccountPrompt {
        visible: page.shell.transfers.wirelessRequiresPlan
        shell: page.shell
    }
}
