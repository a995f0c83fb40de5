// Opening cable packages copied from a phone: the choice is checked against the cable receive
// code that was current when the dialog opened, then the engine restores them.
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cctype>
#include <utility>

#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "formats/PairCode.h"
#include "formats/TransferError.h"

namespace tindrel::controller {

namespace {

namespace fs = std::filesystem;

const QString kOpeningPackages = QStringLiteral("Opening encrypted packages…");
constexpr char kNoCableCode[] = "Create the cable receive code on this device first.";
constexpr char kWrongExtension[] =
    "Choose the encrypted .tindrel packages from the sending device.";

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void MacTransfer::openPackages() {
  if (isBusy() || !cableReceiveCode_ || !dialogs_) return;
  // The code the choice is meant for: a code replaced while the dialog is open voids it.
  const QString captured = *cableReceiveCode_;
  QPointer<MacTransfer> self(this);
  dialogs_->chooseFilesToOpen(
      OpenFilesRequest{QStringLiteral("Select the encrypted packages copied from your iPhone"),
                       QStringLiteral("Open Packages"),
                       {QStringLiteral("Tindrel packages (*.tindrel)")}},
      [self, captured](QList<QUrl> chosen) {
        if (self && !chosen.isEmpty()) self->importPackages(captured, chosen);
      });
}

void MacTransfer::importPackages(const QString& capturedCode, const QList<QUrl>& chosen) {
  if (!cableReceiveCode_ || *cableReceiveCode_ != capturedCode) return;
  QList<MacTransferFile> files;
  std::vector<fs::path> paths;
  for (const QUrl& url : chosen) {
    if (!url.isLocalFile()) continue;
    const QFileInfo info(url.toLocalFile());
    if (!info.exists() || !info.isFile()) continue;
    files.push_back(MacTransferFile::fromUrl(url));
    paths.push_back(url.toLocalFile().toStdString());
  }
  if (paths.empty()) return;
  auto active = MacActiveTransfer::make(MacMethod::cable, MacDirection::receive, files, now());
  QPointer<MacTransfer> self(this);
  const std::string code = capturedCode.toStdString();
  startOperation(kOpeningPackages, std::move(active), false, false,
                 [self, code, paths](OperationContext context) {
                   return restorePackages(self, code, paths, context);
                 });
}

QCoro::Task<void> MacTransfer::restorePackages(QPointer<MacTransfer> self, std::string code,
                                               std::vector<fs::path> packages,
                                               OperationContext context) {
  if (!self) co_return;
  // What is opened is merged against the history, so that is read first.
  auto ready = self->historyReady();
  co_await std::move(ready);
  // A model closing opens nothing more.
  if (!self || self->closing_) co_return;
  const auto bundle = self->engine_;
  auto open = runOn(enginePool(), [bundle, code, packages, context, base = self->receivedBase()] {
    const formats::PairCode parsed = formats::PairCode::parse(code);
    const auto stored = bundle->core().currentReceiveCode(core::CodeKind::cable);
    if (!parsed.isCable() || !stored || *stored != parsed.full)
      throw formats::TransferError::message(kNoCableCode);
    for (const fs::path& package : packages)
      if (lowered(package.extension().string()) != ".tindrel")
        throw formats::TransferError::message(kWrongExtension);
    // Packages made for an earlier cable code of this device open too.
    return prepareReceived(describeFiles(bundle->core().openCablePackages(
                               packages, parsed.secret, context.progressCallback(),
                               context.statusCallback(), context.stopToken())),
                           base);
  });
  PreparedReceive restored = co_await std::move(open);
  auto take = takeReceived(self, std::move(restored), MacMethod::cable);
  co_await std::move(take);
}

}  // namespace tindrel::controller
