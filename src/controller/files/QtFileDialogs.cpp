/*
 * Shows the open and save choosers without blocking: a call sets up a dialog and returns, and the
 * answer arrives later through the callback. Cancelling also calls back, with an empty list or no
 * URL. The dialogs delete themselves once finished; those still open are tracked in open_ so that
 * the destructor can close them.
 */
#include "controller/files/QtFileDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

namespace tindrel::controller {

QtFileDialogs::QtFileDialogs(QWidget* parent, QString homeFolder, QString downloadsFolder)
    : parent_(parent),
      homeFolder_(std::move(homeFolder)),
      downloadsFolder_(std::move(downloadsFolder)) {}

// The folder is tested on each call because it may have been deleted or unmounted since the last
// choice.
QString QtFileDialogs::chooserFolder() const {
  if (!lastFolder_.isEmpty() && QDir(lastFolder_).exists()) return lastFolder_;
  return homeFolder_;
}

QString QtFileDialogs::saveFolder() const {
  if (!downloadsFolder_.isEmpty() && QDir(downloadsFolder_).exists()) return downloadsFolder_;
  return homeFolder_;
}

QtFileDialogs::~QtFileDialogs() {
  for (const QPointer<QFileDialog>& dialog : std::as_const(open_)) {
    // The entry is null when the dialog has already gone, after finishing or together with its
    // parent widget.
    if (dialog.isNull()) continue;
    // Its callbacks may point at objects that are going away with us.
    dialog->disconnect();
    delete dialog.data();
  }
}

QFileDialog* QtFileDialogs::makeDialog() {
  auto* dialog = new QFileDialog(parent_.data());
  // Finished dialogs leave null pointers behind; clearing them here keeps the list from growing
  // with each dialog shown.
  open_.removeIf([](const QPointer<QFileDialog>& d) { return d.isNull(); });
  open_.append(dialog);
  return dialog;
}

void QtFileDialogs::chooseFilesToOpen(const OpenFilesRequest& request,
                                      std::function<void(QList<QUrl>)> done) {
  QFileDialog* dialog = makeDialog();
  dialog->setWindowTitle(request.message);
  dialog->setLabelText(QFileDialog::Accept, request.prompt);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  if (!request.nameFilters.isEmpty()) dialog->setNameFilters(request.nameFilters);
  dialog->setDirectory(chooserFolder());
  // Capturing `this` relies on the destructor, which disconnects the dialogs before the object
  // goes.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [this, dialog, done = std::move(done)](int result) {
                     QList<QUrl> chosen;
                     if (result == QDialog::Accepted) chosen = dialog->selectedUrls();
                     // A cancelled dialog or a remote first file leaves the remembered folder
                     // unchanged.
                     if (!chosen.isEmpty() && chosen.first().isLocalFile()) {
                       lastFolder_ = QFileInfo(chosen.first().toLocalFile()).absolutePath();
                     }
                     dialog->deleteLater();
                     done(chosen);
                   });
  dialog->open();
}

void QtFileDialogs::chooseSaveLocation(const QString& suggestedName,
                                       std::function<void(std::optional<QUrl>)> done) {
  QFileDialog* dialog = makeDialog();
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDirectory(saveFolder());
  dialog->selectFile(suggestedName);
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [dialog, done = std::move(done)](int result) {
                     std::optional<QUrl> chosen;
                     const QList<QUrl> urls = dialog->selectedUrls();
                     if (result == QDialog::Accepted && !urls.isEmpty()) chosen = urls.first();
                     // Deletion is deferred because the dialog is still emitting finished at this
                     // point.
                     dialog->deleteLater();
                     done(chosen);
                   });
  dialog->open();
}

}  // namespace tindrel::controller
