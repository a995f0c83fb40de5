#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

#include "controller/MacTransferFile.h"
#include "controller/MacTransferRecord.h"

namespace tindrel::controller {

// What a batch of received files changes: the new `restored` list (the batch in its order, then
// the earlier entries the batch does not name again) and the files no receive entry of the
// history names yet, with their names, for the history entry.
struct ReceivedMerge {
  QList<MacTransferFile> restored;
  QList<QUrl> fresh;
  QStringList freshNames;
};

// Linear in the sizes of the batch, the earlier list and the history: the receive of thousands
// of files runs on the GUI thread.
ReceivedMerge mergeReceived(const QList<MacTransferFile>& batch,
                            const QList<MacTransferFile>& earlier,
                            const QList<MacTransferRecord>& history);

}  // namespace tindrel::controller
