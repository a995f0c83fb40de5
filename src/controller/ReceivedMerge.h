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

// Linear in the sizes of the batch, the earlier list and the history.
ReceivedMerge mergeReceived(const QList<MacTransferFile>& batch,
                            const QList<MacTransferFile>& earlier,
                            const QList<MacTransferRecord>& history);

// The two lists a batch is merged into, as the GUI thread holds them: shared with it, not copied.
struct ReceivedBase {
  QList<MacTransferFile> restored;
  QList<MacTransferRecord> history;

  // Whether `restored` and `history` are still these very lists: neither was replaced since.
  bool isCurrent(const QList<MacTransferFile>& restoredNow,
                 const QList<MacTransferRecord>& historyNow) const;
};

// A batch merged on a worker, for the GUI thread to take in without a pass over any list: a check
// can hand back half a million files, restored now or by an earlier check.
struct PreparedReceive {
  // What the merge was worked out against. Holding it keeps those lists from being freed, so
  // `isCurrent` cannot mistake a new list at the same address for them.
  ReceivedBase base;
  ReceivedMerge merge;
  // The batch is `merge.restored`'s first `batchSize` entries.
  qsizetype batchSize = 0;
  // False when the merged list equals `base.restored` entry for entry.
  bool restoredChanged = false;

  QList<MacTransferFile> batch() const { return merge.restored.first(batchSize); }
};

PreparedReceive prepareReceived(const QList<MacTransferFile>& batch, ReceivedBase base);

}  // namespace tindrel::controller
