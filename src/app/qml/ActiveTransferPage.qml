import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The active-transfer screen, in its first form: the running operation's progress text.
ColumnLayout {
    id: page
    required property TindrelWindow shell
    objectName: "macActiveTransferScreen"
    spacing: 20
    PageHeader { title: "Transfer"; subtitle: page.shell.transfers.progressText }
    BusyIndicator { running: page.shell.transfers.busy; visible: running }
    NoticeLabel { transfers: page.shell.transfers }
}
