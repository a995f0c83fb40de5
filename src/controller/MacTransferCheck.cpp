// Checking for files that arrived for the wireless receive code, and publishing what was restored.
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "controller/ReceiverWatcher.h"
#include "core/RelayCheck.h"

namespace tindrel::controller {

namespace fs = std::filesystem;

void MacTransfer::checkForFiles(bool quiet) {
  if (!wirelessReceiveCode_) {
    // Nothing to check; a renewal that waited for this check may go ahead.
    if (quiet) runPendingWirelessWork();
    return;
  }
  const QString code = *wirelessReceiveCode_;
  // A quiet check shows its own screen only over an empty one; over a displayed transfer it
  // leaves that transfer and its notice as they are.
  const bool show = !quiet || !activeTransfer_;
  std::optional<MacActiveTransfer> active;
  if (show) active = MacActiveTransfer::make(MacMethod::wireless, MacDirection::receive, {}, now());
  const std::optional<Notice> standing = notice_;
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  // The gate runs inside the operation, so no other operation can start between the gate and
  // the check and leave the waiting packages unopened.
  startOperation(kCheckingForFiles, std::move(active), true, quiet,
                 [self, bundle, code, quiet, show, standing](OperationContext context) {
                   return receiveFiles(self, bundle, code, quiet, show, standing, context);
                 });
}

QCoro::Task<bool> MacTransfer::quietCheckGate(std::shared_ptr<EngineBundle> bundle, QString code) {
  // Only while the local receiver still serves this code and holds packages; with a relay the
  // engine has no local receiver, so nothing passes.
  try {
    auto look = runOn(queryPool(), [bundle, text = code.toStdString()] {
      const auto receiver = bundle->core().receiverServing(text);
      return receiver && !receiver->waitingPackages().empty();
    });
    co_return co_await std::move(look);
  } catch (...) {
    // A spool that cannot be listed holds nothing to open.
    co_return false;
  }
}

QCoro::Task<void> MacTransfer::receiveFiles(QPointer<MacTransfer> self,
                                            std::shared_ptr<EngineBundle> bundle, QString code,
                                            bool quiet, bool show, std::optional<Notice> standing,
                                            OperationContext context) {
  if (quiet) {
    const bool waiting = co_await quietCheckGate(bundle, code);
    if (!waiting || !self) co_return;
  }
  std::vector<fs::path> files;
  std::exception_ptr failure;
  try {
    auto check = runOn(enginePool(), [bundle, code, context] {
      return bundle->core().checkForFiles(code.toStdString(), context.progressCallback(),
                                          context.statusCallback(), context.stopToken());
    });
    files = co_await std::move(check);
  } catch (const core::RefusedPackageError& refused) {
    // What did arrive is received like any other file, and the check still ends as failed.
    files = refused.restored();
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  self->setWirelessRestoreFailed(failure != nullptr);
  if (!files.empty()) {
    self->handleReceived(files, MacMethod::wireless);
    if (!show) self->setNotice(standing);
  }
  if (failure) std::rethrow_exception(failure);
  if (files.empty() && !quiet) self->setNotice(Notice{QStringLiteral("No new files yet."), false});
}

void MacTransfer::handleReceived(const std::vector<fs::path>& files, MacMethod method) {
  if (files.empty()) return;
  QList<MacTransferFile> batch;
  QList<QUrl> fresh;
  QStringList names;
  // Files already named by an earlier receive entry are shown again but not recorded twice.
  QSet<QUrl> known;
  for (const MacTransferRecord& record : records_->records())
    if (record.direction == rawValue(MacDirection::receive))
      for (const QUrl& url : record.files) known.insert(url);
  for (const fs::path& path : files) {
    MacTransferFile file = MacTransferFile::fromPath(path);
    if (!known.contains(file.url)) {
      fresh.push_back(file.url);
      names.push_back(file.name);
    }
    batch.push_back(std::move(file));
  }
  QList<MacTransferFile> shown = batch;
  for (const MacTransferFile& earlier : restored_->files())
    if (!fresh.contains(earlier.url) &&
        std::none_of(batch.begin(), batch.end(),
                     [&](const MacTransferFile& file) { return file.url == earlier.url; }))
      shown.push_back(earlier);
  setRestored(std::move(shown));
  if (fresh.isEmpty()) {
    setNotice(Notice{QStringLiteral("You already have these files."), false});
    return;
  }
  setNotice(Notice{fresh.size() == 1
                       ? QStringLiteral("File ready to open.")
                       : QString::number(fresh.size()) + QStringLiteral(" files ready to open."),
                   false});
  addHistory(method, MacDirection::receive, std::move(names), std::move(fresh));
}

}  // namespace tindrel::controller
