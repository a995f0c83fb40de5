// Taking in what a check or an import restored: the merge was worked out on a worker, so the GUI
// thread only swaps the lists in, and the history file is written on a worker.
#include <QPointer>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "platform/Log.h"

namespace tindrel::controller {

namespace {

namespace fs = std::filesystem;

// Lets the engine forget the files it listed as opened without an entry, once one names them.
QCoro::Task<void> forgetRecordedReceipts(std::shared_ptr<EngineBundle> bundle,
                                         std::vector<fs::path> files) {
  auto forget = runOn(enginePool(), [bundle = std::move(bundle), files = std::move(files)] {
    bundle->core().receiptsRecorded(files);
  });
  co_await std::move(forget);
}

}  // namespace

QString MacTransfer::unopenableFilesText(std::size_t count) {
  if (count == 1)
    return QStringLiteral("A file that arrived before Tindrel last closed could not be opened.");
  return QString::number(count) +
         QStringLiteral(" files that arrived before Tindrel last closed could not be opened.");
}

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
                                            MacMethod method, std::vector<fs::path> opened) {
  if (self && !self->historyRead_) {
    // Merged against a history not yet read: merged again once it is, below.
    auto ready = self->historyReady(HistoryNeed::toRecordAnEntry);
    co_await std::move(ready);
  }
  if (!self) {
    releaseOnWorker(std::move(prepared));
    releaseOnWorker(std::move(opened));
    co_return;
  }
  const auto bundle = self->engine_;
  std::optional<HistoryWrite> write = self->publishReceived(std::move(prepared), method);
  bool saved = true;
  if (write) {
    auto save = queueHistoryWrite(self->history_, std::move(*write));
    saved = co_await std::move(save);
    if (!saved && self) self->setNotice(Notice{kHistoryNotSaved, false});
  }
  // Packages from the local network are gone once opened; the engine keeps their files listed
  // until the history names them, so those of an entry that could not be saved are recorded at
  // the next start.
  if (!saved || opened.empty()) {
    releaseOnWorker(std::move(opened));
    co_return;
  }
  auto forget = forgetRecordedReceipts(bundle, std::move(opened));
  co_await std::move(forget);
}

QCoro::Task<bool> MacTransfer::queueHistoryWrite(std::shared_ptr<ActivityHistory> history,
                                                 HistoryWrite write) {
  auto save = runOn(enginePool(), [history = std::move(history), records = std::move(write.records),
                                   place = write.place] { return history->write(records, place); });
  co_return co_await std::move(save);
}

QCoro::Task<void> MacTransfer::recordUnrecordedReceipts() {
  QPointer<MacTransfer> self(this);
  if (!historyRead_) {
    auto ready = historyReady();
    co_await std::move(ready);
    // A model closing looks for nothing more: what is listed stays listed for the next start.
    if (!self || self->closing_) co_return;
  }
  const auto bundle = engine_;
  struct Found {
    std::vector<fs::path> listed;
    ReceivedMerge merge;
    std::size_t unopenable = 0;
    std::vector<fs::path> unopenableSpools;
  };
  auto look = runOn(enginePool(), [bundle, history = records_->records()] {
    Found found;
    // Packages an earlier run left in its spool are opened first, so they are recorded now.
    core::KeptSpools::Opened left = bundle->core().openLeftSpools();
    found.unopenable = left.unopenable;
    found.unopenableSpools = std::move(left.unopenableSpools);
    found.listed = bundle->core().unrecordedReceipts();
    const fs::path received = bundle->core().receivedFolder();
    std::vector<fs::path> present;
    std::set<fs::path> seen;
    for (const fs::path& path : found.listed) {
      // Only what a restore makes: a file in a folder of its own inside the received folder.
      // Anything else the list names is no receipt of ours and is let go of unrecorded.
      if (path.parent_path().parent_path() != received || !seen.insert(path).second) continue;
      std::error_code error;
      if (fs::is_regular_file(fs::symlink_status(path, error))) present.push_back(path);
    }
    // Those the history names were recorded before the run ended.
    if (!present.empty()) found.merge = mergeReceived(describeFiles(present), {}, history);
    return found;
  });
  Found found = co_await std::move(look);
  if (!self) {
    // Told at the next start instead.
    releaseOnWorker(std::move(found));
    co_return;
  }
  if (found.unopenable > 0) {
    // Told once: the spools go once the notice is up, so no later start tells of them again.
    self->setNotice(Notice{unopenableFilesText(found.unopenable), true});
    auto drop = runOn(enginePool(), [bundle, spools = std::move(found.unopenableSpools)] {
      bundle->core().removeUnopenableSpools(spools);
    });
    co_await std::move(drop);
    if (!self) co_return;
  }
  if (found.listed.empty()) co_return;
  bool saved = true;
  if (!found.merge.fresh.isEmpty()) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::info,
                  "history: recording " + std::to_string(found.merge.fresh.size()) +
                      " received files that an earlier run ended before recording");
    HistoryWrite write =
        self->recordHistory(MacMethod::wireless, MacDirection::receive,
                            std::move(found.merge.freshNames), std::move(found.merge.fresh));
    auto save = queueHistoryWrite(self->history_, std::move(write));
    saved = co_await std::move(save);
  }
  // Kept listed when the entry could not be saved, so the start after records it.
  if (!saved) {
    releaseOnWorker(std::move(found.listed));
    co_return;
  }
  auto forget = forgetRecordedReceipts(bundle, std::move(found.listed));
  co_await std::move(forget);
}

}  // namespace tindrel::controller
