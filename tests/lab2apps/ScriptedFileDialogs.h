#pragma once

#include <QList>
#include <QUrl>
#include <deque>
#include <optional>

#include "controller/files/FileDialogs.h"

namespace tindrel::testing {

// File dialogs answered from a queue instead of a person: each dialog that opens takes the oldest
// queued answer, or is cancelled when none is queued. Answers arrive on the next turn of the event
// loop, as a real dialog's would, never inside the call that opened it.
class ScriptedFileDialogs final : public controller::FileDialogs {
 public:
  ScriptedFileDialogs();
  ~ScriptedFileDialogs() override;

  // The next open dialog's answer; an empty list cancels it.
  void queueOpen(QList<QUrl> files);
  // The next save dialog's answer; none cancels it.
  void queueSave(std::optional<QUrl> location);
  // Dialogs opened so far, of either kind.
  int opened() const { return opened_; }

  void chooseFilesToOpen(const controller::OpenFilesRequest& request,
                         std::function<void(QList<QUrl>)> done) override;
  void chooseSaveLocation(const QString& suggestedName,
                          std::function<void(std::optional<QUrl>)> done) override;

 private:
  // Answers are delivered through it, so none arrives once the dialogs are gone.
  std::unique_ptr<QObject> context_;
  std::deque<QList<QUrl>> opens_;
  std::deque<std::optional<QUrl>> saves_;
  int opened_ = 0;
};

}  // namespace tindrel::testing
