// Taking in what a check or an import restored: the merge was worked out on a worker, so the GUI
// thread only swaps the lists in, and the history file is written on a worker.
#include <QPointer>
#include <optional>
#include <utility>

#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"

namespace tindrel::controller {

std::optional<MacTransfer::HistoryWrite> MacTransfer::publishReceived(PreparedReceive prepared,
                                                                      MacMethod method) {
  if (prepared.batchSize == 0) {
    releaseOnWorker(std::move(prepared));
    return std::nullopt;
  }
  // Within the one running operation nothing else replaces these lists; a direct call meanwhile
  // did, so the batch is merged again against the lists as they are now.
  if (!prepared.base.isCurrent(restored_->files(), records_->records()))
    releaseOnWorker(std::exchange(prepared, prepareReceived(prepared.batch(), receivedBase())));
  ReceivedMerge& merge = prepared.merge;
  if (prepared.restoredChanged) releaseOnWorker(restored_->replaceFiles(std::move(merge.restored)));
  std::optional<HistoryWrite> write;
  if (merge.fresh.isEmpty()) {
    setNotice(Notice{QStringLiteral("You already have these files."), false});
  } else {
    setNotice(Notice{merge.fresh.size() == 1 ? QStringLiteral("File ready to open.")
                                             : QString::number(merge.fresh.size()) +
                                                   QStringLiteral(" files ready to open."),
                     false});
    write = recordHistory(method, MacDirection::receive, std::move(merge.freshNames),
                          std::move(merge.fresh));
  }
  // The lists the merge was worked out against, and the merged list when it changed nothing.
  releaseOnWorker(std::move(prepared));
  return write;
}

QCoro::Task<void> MacTransfer::takeReceived(QPointer<MacTransfer> self, PreparedReceive prepared,
                                            MacMethod method) {
  if (!self) {
    releaseOnWorker(std::move(prepared));
    co_return;
  }
  std::optional<HistoryWrite> write = self->publishReceived(std::move(prepared), method);
  if (!write) co_return;
  auto save =
      runOn(enginePool(), [history = self->history_, records = std::move(write->records),
                           place = write->place] { return history->write(records, place); });
  const bool saved = co_await std::move(save);
  if (!saved && self) self->setNotice(Notice{kHistoryNotSaved, false});
}

}  // namespace tindrel::controller
