import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The Settings page, in its first form: the account prompt, the version and the privacy page.
ColumnLayout {
    id: page
    required property TindrelWindow shell
    objectName: "macSettingsPage"
    spacing: 16
    PageHeader { title: "Settings"; subtitle: "Account, plan and this computer." }
    LinkAccountPrompt {
        visible: page.shell.transfers.wirelessRequiresPlan
        shell: page.shell
    }
    InfoRow {
        icon: "info_outline"
        title: "Version " + CorvalithAssets.version
        text: "Tindrel for Linux."
    }
    AbstractButton {
        objectName: "macPrivacyLink"
        Accessible.role: Accessible.Link
        Accessible.name: "Privacy"
        onClicked: Qt.openUrlExternally(CorvalithAssets.privacyPageURL)
        contentItem: IconLabel { icon: "open_in_new"; text: "Privacy"; color: Corvalith.accent }
    }
}
