#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace tindrel::controller {

struct OpenFilesRequest {
  QString message;          // what the dialog asks for
  QString prompt;           // the confirming button
  QStringList nameFilters;  // for example "Tindrel packages (*.tindrel)"; empty: every file
};

// The open and save dialogs, asynchronous: each call returns at once and later calls `done`
// exactly once on the GUI thread, unless the dialogs object is destroyed first. No nested event
// loop runs, so a coroutine may await the answer safely. Callers that may be gone by then
// guard their callback (a QPointer).
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // Several existing files, never folders; an empty list when the user cancels.
  virtual void chooseFilesToOpen(const OpenFilesRequest& request,
                                 std::function<void(QList<QUrl>)> done) = 0;
  // Where to save a copy, the name field preset to `suggestedName`; none when cancelled.
  virtual void chooseSaveLocation(const QString& suggestedName,
                                  std::function<void(std::optional<QUrl>)> done) = 0;
};

}  // namespace tindrel::controller
