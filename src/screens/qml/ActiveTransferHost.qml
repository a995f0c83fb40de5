import QtQuick
import QtQuick.Layouts
import Tindrel.Screens

// The active-transfer screen with its presenter, for hosts that only have the model's values.
ActiveTransferScreen {
    id: host
    property alias method: presenter.method
    property alias direction: presenter.direction
    property alias outcome: presenter.outcome
    property alias sourceFiles: presenter.sourceFiles
    property alias progress: presenter.progress
    property alias started: presenter.started
    view: ActiveTransferView { id: presenter }
}
