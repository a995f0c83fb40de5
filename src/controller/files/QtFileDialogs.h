#pragma once

#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "controller/files/FileDialogs.h"

namespace tindrel::controller {

// The dialogs as QFileDialogs opened with open(), never exec(): window-modal over `parent` (the
// main window), and the native desktop dialog where the platform theme offers one.
class QtFileDialogs : public FileDialogs {
 public:
  explicit QtFileDialogs(QWidget* parent = nullptr);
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

  QPointer<QWidget> parent_;
  QList<QPointer<QFileDialog>> open_;
};

}  // namespace tindrel::controller
