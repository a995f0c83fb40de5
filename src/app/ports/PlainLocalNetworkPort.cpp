/*
 * Backs the page with a plain struct: both ways of changing it refill the restored rows first and
 * call modelChanged() last, so listeners find the rows up to date. Requests are appended to a log,
 * and a link or check stays open until it is finished under the run number stored at its start.
 */
#include "app/ports/PlainLocalNetworkPort.h"

#include "app/ports/PathRows.h"

namespace tindrel::app {

PlainLocalNetworkPort::PlainLocalNetworkPort(const platform::Clock& clock, QObject* parent)
    : LocalNetworkPort(parent),
      clock_(clock),
      restored_(new controller::TransferFileListModel(this)) {}

void PlainLocalNetworkPort::setValues(Values values) {
  values_ = std::move(values);
  showPaths(*restored_, values_.restoredFiles);
  modelChanged();
}

void PlainLocalNetworkPort::update(const std::function<void(Values&)>& change) {
  change(values_);
  showPaths(*restored_, values_.restoredFiles);
  modelChanged();
}

void PlainLocalNetworkPort::removeSelectedFile(const QString& path) {
  calls << QStringLiteral("removeSelectedFile:") + path;
  update([&](Values& v) { v.selectedFiles.removeAll(path); });
}

void PlainLocalNetworkPort::setSendCode(const QString& code) {
  // Not logged, so a paste leaves just its own "pasteCode" entry.
  update([&](Values& v) { v.sendCode = code; });
}

void PlainLocalNetworkPort::pasteSendCode() {
  calls << QStringLiteral("pasteCode");
  const QString pasted = values_.clipboard.trimmed();
  // A blank clipboard keeps the earlier code, though the paste is still logged.
  if (!pasted.isEmpty()) setSendCode(pasted);
}

void PlainLocalNetworkPort::startLink(const QString& code, std::uint64_t run) {
  calls << QStringLiteral("linkPeer:") + code;
  // A later start overwrites this number, so finishLink() reports for the newest run.
  linkRun_ = run;
}

void PlainLocalNetworkPort::startCheck(const QString& code, std::uint64_t run) {
  calls << QStringLiteral("checkPeer:") + code;
  checkRun_ = run;
}

void PlainLocalNetworkPort::finishLink(bool linked) { linkFinished(linkRun_, linked); }

void PlainLocalNetworkPort::finishCheck(bool holdsToken) { checkFinished(checkRun_, holdsToken); }

void PlainLocalNetworkPort::startPINPairing(const Peer& peer) {
  calls << QStringLiteral("startPINPairing:") + QString::fromStdString(peer.id);
}

}  // namespace tindrel::app
