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
                    x: 26
                    y: 22
                    width: Math.min(pageArea.width - 52, 1080)
                    implicitHeight: router.item ? router.item.implicitHeight : 0

                    Loader {
                        id: router
                        objectName: "macPageRouter"
                        width: parent.width
                        readonly property string view: root.shell.routedView
                        sourceComponent: {
                            switch (view) {
                            case "activeTransfer": return activeTransferPage
                            case "transferSetup": return transferPage
                            case "localNetwork": return localNetworkPage
                            case "activity": return activityPage
                            case "settings": return settingsPage
                            default: return homePage
                            }
                        }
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

    Component { id: homePage; HomePage { shell: root.shell } }
    Component { id: transferPage; TransferSetupHost { shell: root.shell } }
    Component { id: localNetworkPage; LocalNetworkHost { shell: root.shell } }
    Component { id: activityPage; ActivityPage { shell: root.shell } }
    Component { id: settingsPage; SettingsPage { shell: root.shell } }
    Component { id: activeTransferPage; ActiveTransferScreenHost { shell: root.shell } }

    WelcomeSheet { shell: root.shell }
    // Made only while a file is previewed, so the window's start pays nothing for it.
    Loader {
        anchors.fill: parent
        active: root.shell.transfers.previewPath.length > 0
        sourceComponent: FilePreview { transfers: root.shell.transfers }
    }
}
