import QtQuick
import QtQuick.Layouts
import Tindrel.App

// The Activity page, in its first form.
ColumnLayout {
    id: page
    required property TindrelWindow shell
    objectName: "macActivityPage"
    spacing: 16
    PageHeader { title: "Activity"; subtitle: "Files you sent and received." }
    NoticeLabel { transfers: page.shell.transfers }
    InfoRow {
        icon: "schedule"
        title: "No activity yet"
        text: "Files you send and receive show here."
    }
}
