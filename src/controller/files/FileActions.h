#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "controller/files/FileDialogs.h"
#include "controller/files/FileNotice.h"
#include "controller/files/FileOpening.h"
#include "controller/files/Workspace.h"

namespace tindrel::controller {

inline constexpr char kChooseFilesMessage[] = "Choose files to send";
inline constexpr char kChooseFilesPrompt[] = "Choose Files";

// What opening a received file led to: a notice, the preview, or neither (the default
// application took it). `applicationFailed`: the preview is there because the default
// application could not be started.
struct OpenOutcome {
  std::optional<FileNotice> notice;
  std::optional<QUrl> preview;
  bool applicationFailed = false;

  friend bool operator==(const OpenOutcome&, const OpenOutcome&) = default;
};

// The transfer model's actions on local files, over the dialogs and the desktop. The model
// owns the state (selection, notice, preview); these actions only decide and report. Both
// references must outlive this object.
class FileActions {
 public:
  FileActions(FileDialogs& dialogs, Workspace& workspace);

  // Asks for files to send. `replaceSelection` receives the regular files chosen, each once,
  // in name order; it is not called when the user cancels or chooses nothing usable, so the
  // selection and the notice stay as they were.
  void chooseFiles(std::function<void(QList<QUrl>)> replaceSelection);

  // Asks for existing regular files with the caller's texts and name filters; `done` receives
  // them in the dialog's order, empty when cancelled.
  void pickFiles(const OpenFilesRequest& request, std::function<void(QList<QUrl>)> done);

  // Opens a received file: in its default application for common document and media types,
  // otherwise in the preview; a file that is gone gives the notice. When the application fails
  // after it started, `previewLater` receives the file to show in the preview instead.
  OpenOutcome open(const QUrl& file, std::function<void(QUrl)> previewLater = {});

  // Whether an application of the desktop opens the file's type (named by its extension).
  bool hasDefaultApplication(const QUrl& file) const;
  enum class DefaultOpen { opened, fileGone, noApplication, notStarted };
  // Opens the file in the application of its type, whatever the type, as the preview's "Open
  // with Default Application" asks. When the application fails after it started, `failedLater`
  // runs.
  DefaultOpen openInDefaultApplication(const QUrl& file, std::function<void()> failedLater = {});

  // Shows the files that still exist in the file manager; a notice when none does. When the
  // desktop has no way to show them, `later` receives that notice, of the kind asked for, once
  // the desktop has answered.
  std::optional<FileNotice> reveal(
      const QList<QUrl>& files, std::function<void(FileNotice)> later = {},
      RevealFailureNotice failureNotice = RevealFailureNotice::saysNoFileManager);

  // Asks where to save a copy of `file`, the name preset to `displayName`. `startCopy` receives
  // the destination; it is not called when the user cancels or chooses the file itself.
  void chooseSaveDestination(const QUrl& file, const QString& displayName,
                             std::function<void(QUrl)> startCopy);

 private:
  FileDialogs& dialogs_;
  Workspace& workspace_;
};

}  // namespace tindrel::controller
