#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

namespace tindrel::controller {

// The desktop around the application: default applications, opening files, showing files in
// the file manager. Called on the GUI thread; nothing here blocks on another process.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // Whether the user's desktop names an application that opens this MIME type.
  virtual bool hasDefaultApplication(const QString& mimeType) const = 0;
  // Opens the file in its default application; false when that could not be started. When the
  // application fails soon after it started (its program could not run, say, or an application
  // called over the session bus refused the file or was not there), `failed` runs later on the
  // GUI thread, unless the workspace is gone first.
  virtual bool openWithDefaultApplication(const QUrl& file, std::function<void()> failed) = 0;
  // Shows the files selected in the file manager (or, failing that, their folders). When neither
  // could show them, `failed` runs later on the GUI thread, unless the workspace is gone first.
  virtual void reveal(const QList<QUrl>& files, std::function<void()> failed) = 0;
};

}  // namespace tindrel::controller
