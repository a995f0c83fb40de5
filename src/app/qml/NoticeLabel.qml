import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tindrel.App

// The transfer model's notice: nothing at all without one; an error in red with the exclamation
// symbol, anything else in secondary ink. The text can be selected and copied. Given the
// transfer model's port it shows the model's notice; views that carry the notice themselves set
// `text` and `isError` instead.
RowLayout {
    id: notice
    property TransferPort transfers: null
    property string text: transfers && transfers.hasNotice ? transfers.noticeText : ""
    property bool isError: transfers ? transfers.noticeIsError : false
    objectName: "macTransferNotice"
    visible: text.length > 0
    spacing: 6
    Layout.fillWidth: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    readonly property color tint: isError ? Corvalith.error : Corvalith.secondaryInk
    Icon {
        objectName: "macTransferNoticeSymbol"
        name: notice.isError ? "error_outline" : "info_outline"
        size: Corvalith.subheadline + 3
        color: notice.tint
        Layout.alignment: Qt.AlignTop
    }
    TextEdit {
        objectName: "macTransferNoticeText"
        text: notice.text
        readOnly: true
        selectByMouse: true
        wrapMode: Text.Wrap
        color: notice.tint
        font.pixelSize: Corvalith.subheadline
        Layout.fillWidth: true
    }
}
