import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Tindrel.App

// A popover attached to the button it is declared in: beside the button, flipped or moved so that
// all of it stays inside the window without covering the button, so a second click on the button
// reaches it. Placed as it opens and again whenever its own size or the window's changes: its
// content may take its final size only after it opens, and the window may take a new size while
// it shows.
Popup {
    id: popover

    onAboutToShow: place()
    onWidthChanged: if (visible) place()
    onHeightChanged: if (visible) place()

    function place() {
        const button = popover.parent
        const win = button ? button.Window.window : null
        if (!win) return
        const at = button.mapToItem(null, 0, 0)
        const spot = MacFiles.popoverPosition(Qt.rect(at.x, at.y, button.width, button.height),
                                              Qt.size(popover.width, popover.height),
                                              Qt.size(win.width, win.height))
        popover.x = spot.x - at.x
        popover.y = spot.y - at.y
    }
    // After the window's layouts have followed its new size.
    Connections {
        target: popover.parent ? popover.parent.Window.window : null
        function onWidthChanged() { if (popover.visible) Qt.callLater(popover.place) }
        function onHeightChanged() { if (popover.visible) Qt.callLater(popover.place) }
    }
}
