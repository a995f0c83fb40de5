#pragma once

#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "controller/files/FileDialogs.h"

namespace tindrel::controller {

// The dialogs as QFileDialogs shown window-modal over `parent` (application-modal without
// one) and opened with open(), never exec().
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
