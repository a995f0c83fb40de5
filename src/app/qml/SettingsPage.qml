import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The Settings page: the account link and the preferences in the main column, the allowance and
// the plan notes in a narrow column beside them.
ColumnLayout {
    id: page
    required property TindrelWindow shell
    readonly property PagesPresenter pages: shell.pages
    objectName: "macSettingsPage"
    spacing: 16

    PageHeader {
        title: "Settings"
        subtitle: "Manage your account, your devices, and how Tindrel runs."
    }

    RowLayout {
        spacing: 16
        Layout.fillWidth: true

        ColumnLayout {
            spacing: 13
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            AccountCard { shell: page.shell }

            PlainCard {
                objectName: "macPreferencesCard"
                padding: 15
                TintedSwitch {
                    id: receiveSwitch
                    objectName: "macAvailableToReceive"
                    text: "Available to receive"
                    Accessible.name: text
                    enabled: page.pages.receiveSwitchEnabled
                    checked: page.pages.receiveOn
                    // The switch asks the model and then shows what the model holds, never a value
                    // of its own: the click's own change is replaced by the binding again.
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => page.pages.receiveOn)
                        page.pages.setReceive(wanted)
                    }
                }
                Rectangle { color: Corvalith.hairline; Layout.fillWidth: true; Layout.preferredHeight: 1 }
                TintedSwitch {
                    objectName: "macLaunchAtLogin"
                    text: "Start at sign-in"
                    Accessible.name: text
                    checked: page.pages.launchAtLogin
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => page.pages.launchAtLogin)
                        page.pages.setLaunchAtLogin(wanted)
                    }
                }
                Text {
                    objectName: "macLoginError"
                    visible: text.length > 0
                    text: page.pages.loginError
                    font.pixelSize: Corvalith.subheadline
                    color: Corvalith.error
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Rectangle { color: Corvalith.hairline; Layout.fillWidth: true; Layout.preferredHeight: 1 }
                AbstractButton {
                    objectName: "macPrivacyLink"
                    Accessible.role: Accessible.Link
                    Accessible.name: "Help and privacy"
                    onClicked: page.pages.webLinks.open(objectName)
                    contentItem: IconLabel { icon: "open_in_new"; text: "Help and privacy"; color: Corvalith.accent }
                }
                TextEdit {
                    objectName: "macPrivacyLinkNoBrowser"
                    visible: page.pages.webLinks.failedPlace === "macPrivacyLink"
                    text: visible ? page.pages.webLinks.failure : ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: Corvalith.caption
                    color: Corvalith.secondaryInk
                    Layout.fillWidth: true
                }
                Rectangle { color: Corvalith.hairline; Layout.fillWidth: true; Layout.preferredHeight: 1 }
                RowLayout {
                    Layout.fillWidth: true
                    Text { text: "About Tindrel"; font.pixelSize: Corvalith.body; color: Corvalith.ink }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "macVersion"
                        visible: text.length > 0
                        text: page.pages.versionText
                        font.pixelSize: Corvalith.caption
                        color: Corvalith.secondaryInk
                    }
                }
            }
        }

        ColumnLayout {
            spacing: 13
            Layout.preferredWidth: 225
            Layout.maximumWidth: 225
            Layout.alignment: Qt.AlignTop

            AllowanceCard { shell: page.shell }
            InfoRow {
                icon: "credit_card"
                title: "Account and plans"
                text: "Check your allowance or manage and restore your plan from your phone."
            }
            AbstractButton {
                objectName: "macProductWebPage"
                Accessible.role: Accessible.Link
                Accessible.name: "Get Tindrel for another device"
                Layout.fillWidth: true
                onClicked: page.pages.webLinks.open(objectName)
                contentItem: Text {
                    text: "Get Tindrel for another device"
                    font.pixelSize: Corvalith.subheadline
                    color: Corvalith.accent
                    wrapMode: Text.Wrap
                }
            }
            TextEdit {
                objectName: "macProductWebPageNoBrowser"
                visible: page.pages.webLinks.failedPlace === "macProductWebPage"
                text: visible ? page.pages.webLinks.failure : ""
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: Corvalith.caption
                color: Corvalith.secondaryInk
                Layout.fillWidth: true
            }
        }
    }
}
