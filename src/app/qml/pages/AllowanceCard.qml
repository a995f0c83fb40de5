import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The allowance card of Home and Settings: the link prompt while wireless needs an account,
// otherwise the header and the rows of the allowance state.
PlainCard {
    id: card
    required property TindrelWindow shell
    readonly property AllowanceCardPresenter model: shell.pages.allowanceCard
    objectName: "macAllowanceCard"

    LinkAccountPrompt {
        visible: card.model.kind === "linkPrompt"
        shell: card.shell
    }
    ColumnLayout {
        visible: card.model.kind !== "linkPrompt"
        spacing: 12
        Layout.fillWidth: true
        RowLayout {
            id: header
            spacing: 8
            Layout.fillWidth: true
            // In the Settings page's narrow column the title wraps beside the button, which keeps
            // its whole text.
            IconLabel {
                icon: "bar_chart"
                text: "Transfer allowance"
                pixelSize: Corvalith.headline
                bold: true
                iconColor: Corvalith.accent
                maximumLineCount: 2
                textWidth: Math.min(titleMetrics.advanceWidth + 1,
                                    Math.max(0, header.width - headerButton.implicitWidth - header.spacing - pixelSize - 9))
                Layout.fillWidth: true
                TextMetrics {
                    id: titleMetrics
                    text: "Transfer allowance"
                    font.pixelSize: Corvalith.headline
                    font.weight: Font.DemiBold
                }
            }
            BorderedButton {
                id: headerButton
                objectName: "macAllowanceHeaderButton"
                text: card.model.headerButton
                onClicked: card.model.headerAction()
                Layout.minimumWidth: implicitWidth
                Layout.alignment: Qt.AlignTop
            }
        }
        RowLayout {
            visible: card.model.kind === "loading"
            spacing: 9
            TintedBusyIndicator { running: parent.visible; Layout.preferredWidth: 18; Layout.preferredHeight: 18 }
            Text {
                text: card.model.message
                color: Corvalith.secondaryInk
                font.pixelSize: Corvalith.body
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Text {
            objectName: "macAllowanceMessage"
            visible: ["disabled", "linkRequired", "unavailable"].indexOf(card.model.kind) >= 0
            text: card.model.message
            color: Corvalith.secondaryInk
            font.pixelSize: Corvalith.body
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        BorderedButton {
            objectName: "macAllowanceTryAgain"
            visible: card.model.kind === "unavailable" && card.model.showsTryAgain
            text: "Try again"
            onClicked: card.model.refresh()
        }
        ColumnLayout {
            visible: card.model.kind === "available"
            spacing: 12
            Layout.fillWidth: true
            Text {
                objectName: "macAllowancePlan"
                text: card.model.planName
                font.pixelSize: Corvalith.subheadline
                font.weight: Font.DemiBold
                color: Corvalith.accent
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                objectName: "macAllowanceBalance"
                text: card.model.balance
                font.pixelSize: Corvalith.title3
                font.weight: Font.DemiBold
                color: Corvalith.ink
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            TintedProgressBar {
                objectName: "macAllowanceProgress"
                visible: card.model.showsProgress
                from: 0
                to: 1
                value: card.model.progress
                Accessible.name: "Remaining wireless data"
                Layout.fillWidth: true
            }
            Text {
                visible: text.length > 0
                text: card.model.transfers
                font.pixelSize: Corvalith.subheadline
                color: Corvalith.ink
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                objectName: "macAllowanceResets"
                visible: text.length > 0
                text: card.model.resetsAt
                font.pixelSize: Corvalith.caption
                color: Corvalith.secondaryInk
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                visible: card.model.showsStarter
                text: "First wireless transfer includes up to 1 GB."
                font.pixelSize: Corvalith.subheadline
                color: Corvalith.ink
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ColumnLayout {
                objectName: "macAllowanceRewards"
                visible: card.model.showsRewards
                spacing: 12
                Layout.fillWidth: true
                Rectangle { color: Corvalith.hairline; Layout.fillWidth: true; Layout.preferredHeight: 1 }
                Text {
                    text: card.model.rewardCredits
                    font.pixelSize: Corvalith.subheadline
                    font.weight: Font.DemiBold
                    color: Corvalith.ink
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    text: "Open Tindrel on your linked iPhone or Android to earn more transfer allowance, then refresh here."
                    font.pixelSize: Corvalith.subheadline
                    color: Corvalith.secondaryInk
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                BorderedButton {
                    objectName: "macAllowanceRefreshBalance"
                    text: "Refresh balance"
                    onClicked: card.model.refresh()
                }
            }
        }
    }
}
