import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The transfer model's notice: nothing at all without one; an error in red with the exclamation
// symbol, anything else in secondary ink. The text can be selected and copied.
RowLayout {
    id: notice
    required property TransferPort transfers
    objectName: "macTransferNotice"
    visible: transfers.hasNotice
    spacing: 6
    Layout.fillWidth: true
    Accessible.role: Accessible.StaticText
    Accessible.name: transfers.noticeText
    readonly property color tint: transfers.noticeIsError ? Corvalith.error : Corvalith.secondaryInk
    Icon {
        name: notice.transfers.noticeIsError ? "error_outline" : "info_outline"
        size: Corvalith.subheadline + 3
        color: notice.tint
        Layout.alignment: Qt.AlignTop
    }
    TextEdit {
        objectName: "macTransferNoticeText"
        text: notice.transfers.noticeText
        readOnly: true
        selectByMouse: true
        wrapMode: Text.Wrap
        color: notice.tint
        font.pixelSize: Corvalith.subheadline
        Layout.fillWidth: true
    }
}
