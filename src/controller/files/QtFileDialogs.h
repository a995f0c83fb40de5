#pragma once

#include <QDir>
#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include "controller/files/FileDialogs.h"

namespace tindrel::controller {

// The dialogs as QFileDialogs opened with open(), never exec(): window-modal over `parent` (the
// main window), and the native desktop dialog where the platform theme offers one. The file
// chooser opens in the folder of the last files chosen, at first in `homeFolder`; the save dialog
// in `downloadsFolder` (the user's XDG download folder) while it exists, else in `homeFolder`.
// Never in the process's working folder, which means nothing to a user who started the app from
// a menu.
class QtFileDialogs : public FileDialogs {
 public:
  explicit QtFileDialogs(
      QWidget* parent = nullptr, QString homeFolder = QDir::homePath(),
      QString downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
  // Open dialogs close without calling back.
  ~QtFileDialogs() override;
  QtFileDialogs(const QtFileDialogs&) = delete;
  QtFileDialogs& operator=(const QtFileDialogs&) = delete;

  void chooseFilesToOpen(const OpenFilesRequest& request,
                         std::function<void(QList<QUrl>)> done) override;
  void chooseSaveLocation(const QString& suggestedName,
                          std::function<void(std::optional<QUrl>)> done) override;

 private:
  QFileDialog* makeDialog();

  // Where the next file chooser opens: the last folder chosen from, while it still exists.
  QString chooserFolder() const;
  QString saveFolder() const;

  QPointer<QWidget> parent_;
  QString homeFolder_;
  QString downloadsFolder_;
  QString lastFolder_;
  QList<QPointer<QFileDialog>> open_;
};

}  // namespace tindrel::controller
