import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Tindrel.App

// The main window: the sidebar column and the content column (header bar over the routed page),
// on the backdrop; the welcome sheet and the file preview above them.
ApplicationWindow {
    id: root
    required property TindrelWindow shell
    title: "Tindrel"
    width: 1280
    height: 800
    minimumWidth: 760
    minimumHeight: 560
    color: Corvalith.canvas

    Backdrop { anchors.fill: parent }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Sidebar {
            objectName: "macSidebar"
            shell: root.shell
            enabled: root.shell.sidebarEnabled
            Layout.fillHeight: true
            Layout.preferredWidth: 198
            Layout.margins: 10
        }

        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            HeaderBar {
                shell: root.shell
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 10
            }

            Flickable {
                id: pageArea
                objectName: "macPageArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: width
                contentHeight: pageColumn.implicitHeight + 44
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                Item {
                    id: pageColumn
                    objectName: "macPageColumn"
                    // At most 1080 wide, centred in the area: a wide window keeps the page in
                    // the middle rather than leaving it against the sidebar.
                    x: Math.max(26, Math.round((pageArea.width - width) / 2))
                    y: 22
                    width: Math.min(pageArea.width - 52, 1080)
                    implicitHeight: router.item ? router.item.implicitHeight : 0

                    // A page's views are read the first time it shows, by file: as components
                    // declared here the engine would read every page, and the transfer screens
                    // under them, before the window's first frame.
                    Loader {
                        id: router
                        objectName: "macPageRouter"
                        width: parent.width
                        readonly property string view: root.shell.routedView
                        readonly property url page: {
                            switch (view) {
                            case "activeTransfer": return Qt.resolvedUrl("ActiveTransferScreenHost.qml")
                            case "transferSetup": return Qt.resolvedUrl("TransferSetupHost.qml")
                            case "localNetwork": return Qt.resolvedUrl("LocalNetworkHost.qml")
                            case "activity": return Qt.resolvedUrl("ActivityPage.qml")
                            case "settings": return Qt.resolvedUrl("SettingsPage.qml")
                            default: return Qt.resolvedUrl("HomePage.qml")
                            }
                        }
                        onPageChanged: setSource(page, { shell: root.shell })
                        Component.onCompleted: setSource(page, { shell: root.shell })
                        onLoaded: item.width = Qt.binding(() => router.width)
                    }
                }

                Connections {
                    target: root.shell
                    function onViewChanged() {
                        if (pageArea.identity === root.shell.pageIdentity)
                            return
                        pageArea.identity = root.shell.pageIdentity
                        pageArea.contentY = 0
                        if (!root.shell.reducedMotion)
                            fadeIn.restart()
                    }
                }
                // The identity last shown. Not a binding: a binding would take the new identity
                // before the handler above compared it, and a scrolled page would stay scrolled.
                property string identity
                Component.onCompleted: identity = root.shell.pageIdentity
                NumberAnimation {
                    id: fadeIn
                    target: router
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: 170
                    easing.type: Easing.OutCubic
                }
            }
        }
    }

    WelcomeSheet { shell: root.shell }
    // Made only while a file is previewed, so the window's start pays nothing for it.
    Loader {
        anchors.fill: parent
        active: root.shell.transfers.previewPath.length > 0
        sourceComponent: FilePreview { transfers: root.shell.transfers }
    }
}
