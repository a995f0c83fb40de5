/*
 * Serves the shell's calls by copying the stored values, editing the copy and passing it to
 * setValues, which alone writes values_ and emits stateChanged. Opening and revealing a file go to
 * the desktop instead and leave the values as they are.
 */
#include "app/PlainTransferPort.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tindrel::app {

PlainTransferPort::PlainTransferPort(QObject* parent) : TransferPort(parent) {}

void PlainTransferPort::setValues(const Values& values) {
  if (values == values_) {
    return;
  }
  // Stored before the signal, because slots run by it read the new state through the getters.
  values_ = values;
  emit stateChanged();
}

void PlainTransferPort::clearNotice() {
  Values next = values_;
  next.hasNotice = false;
  next.noticeText.clear();
  next.noticeIsError = false;
  setValues(next);
}

void PlainTransferPort::setSendCode(const QString& code) {
  Values next = values_;
  next.sendCode = code;
  setValues(next);
}

void PlainTransferPort::setWirelessReceive(bool on) {
  // Dropped without a signal; wirelessRequiresPlan starts true, so a port with default values
  // ignores the switch.
  if (values_.busy || values_.wirelessRequiresPlan) {
    return;
  }
  Values next = values_;
  next.wirelessReceiveEnabled = on;
  setValues(next);
}

void PlainTransferPort::setLaunchAtLogin(bool on) {
  Values next = values_;
  next.launchAtLogin = on;
  next.loginError.clear();
  setValues(next);
}

void PlainTransferPort::closePreview() {
  Values next = values_;
  next.previewPath.clear();
  setValues(next);
}

void PlainTransferPort::openFile(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void PlainTransferPort::revealFile(const QString& path) {
  // For /a/b.txt this opens /a.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void PlainTransferPort::saveFileAs(const QString& path) { Q_UNUSED(path); }

}  // namespace tindrel::app
