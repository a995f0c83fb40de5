/*
 * Carries out the user's actions on local files by joining the dialogs, the workspace and the file
 * checks. Each action filters or checks its files first, then calls the dialog or the workspace,
 * and reports through its return value, a callback or both. Callbacks capture their data by value
 * because they may run after the method has returned.
 */
#include "controller/files/FileActions.h"

#include <QDir>
#include <utility>

#include "controller/files/FileOpening.h"
#include "controller/files/FileSelection.h"

namespace tindrel::controller {

FileActions::FileActions(FileDialogs& dialogs, Workspace& workspace)
    : dialogs_(dialogs), workspace_(workspace) {}

// Filters the dialog's answer and passes it on even when nothing is left, so `done` must be
// callable and has to handle an empty list.
void FileActions::pickFiles(const OpenFilesRequest& request,
                            std::function<void(QList<QUrl>)> done) {
  dialogs_.chooseFilesToOpen(request, [done = std::move(done)](const QList<QUrl>& chosen) {
    QList<QUrl> regular;
    for (const QUrl& url : chosen) {
      if (isRegularFile(url)) regular.append(url);
    }
    done(regular);
  });
}

void FileActions::chooseFiles(std::function<void(QList<QUrl>)> replaceSelection) {
  const OpenFilesRequest request{
      QString::fromUtf8(kChooseFilesMessage), QString::fromUtf8(kChooseFilesPrompt), {}};
  pickFiles(request, [replace = std::move(replaceSelection)](const QList<QUrl>& chosen) {
    // Empty covers both a cancelled dialog and a choice in which no file was regular.
    if (chosen.isEmpty()) return;
    replace(selectionOrder(chosen));
  });
}

// The returned outcome covers what is known at once, and `previewLater` only a failure after a
// successful start. The two never both ask for the preview: it is returned when the start fails,
// and in that case the workspace does not keep the callback.
OpenOutcome FileActions::open(const QUrl& file, std::function<void(QUrl)> previewLater) {
  const OpenRoute route = openRoute(
      file, [this](const QString& type) { return workspace_.hasDefaultApplication(type); });
  switch (route) {
    case OpenRoute::fileGone:
      return {FileNotice{QString::fromUtf8(kFileGoneText), true}, std::nullopt};
    case OpenRoute::defaultApplication:
      if (workspace_.openWithDefaultApplication(file, [file, later = std::move(previewLater)] {
            if (later) later(file);
          })) {
        return {};
      }
      // The third value sets applicationFailed, which tells this preview from the ordinary one
      // returned at the end, where it stays false.
      return {std::nullopt, file, true};
    case OpenRoute::preview:
      break;
  }
  return {std::nullopt, file};
}

bool FileActions::hasDefaultApplication(const QUrl& file) const {
  const std::optional<QString> type = mimeTypeFromExtension(file);
  return type && workspace_.hasDefaultApplication(*type);
}

// Unlike open(), this does not ask whether the type is a common one. The checks run in this order
// so that a missing file is reported as gone even when its type has no application either.
FileActions::DefaultOpen FileActions::openInDefaultApplication(const QUrl& file,
                                                               std::function<void()> failedLater) {
  if (!isRegularFile(file)) return DefaultOpen::fileGone;
  // Without an application the desktop's launcher starts and then shows nothing.
  if (!hasDefaultApplication(file)) return DefaultOpen::noApplication;
  return workspace_.openWithDefaultApplication(file, std::move(failedLater))
             ? DefaultOpen::opened
             : DefaultOpen::notStarted;
}

// With no file left, the notice is returned at once and the workspace is not called, so `later`
// stays unused. Otherwise nothing is returned now and `later` may bring the notice, which names
// folders from the same filtered list.
std::optional<FileNotice> FileActions::reveal(const QList<QUrl>& files,
                                              std::function<void(FileNotice)> later,
                                              RevealFailureNotice failureNotice) {
  const QList<QUrl> kept = revealableFiles(files);
  if (!kept.isEmpty()) {
    workspace_.reveal(kept, [kept, failureNotice, later = std::move(later)] {
      if (later) later(noFileManagerNotice(kept, failureNotice));
    });
  }
  return revealNotice(kept);
}

void FileActions::chooseSaveDestination(const QUrl& file, const QString& displayName,
                                        std::function<void(QUrl)> startCopy) {
  dialogs_.chooseSaveLocation(
      displayName, [file, start = std::move(startCopy)](const std::optional<QUrl>& chosen) {
        // A destination that is not a local file ends silently, just like a cancelled dialog.
        if (!chosen || !chosen->isLocalFile()) return;
        const QString from = QDir::cleanPath(file.toLocalFile());
        const QString to = QDir::cleanPath(chosen->toLocalFile());
        // Both paths are cleaned before comparing, so /a/./x.txt and /a/x.txt count as the same
        // file and no copy onto itself starts.
        if (from == to) return;
        start(*chosen);
      });
}

}  // namespace tindrel::controller
