#pragma once

#include <QStringList>

#include "controller/TransferFileListModel.h"

namespace tindrel::app {

// Shows `paths` as the rows of `rows`, each named after its last path component; the disk is not
// asked, so the ports that hold plain values (tests, screenshots) stay free of it. Announces
// nothing when the paths are the ones already shown.
void showPaths(controller::TransferFileListModel& rows, const QStringList& paths);

}  // namespace tindrel::app
