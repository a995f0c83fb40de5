#pragma once

#include <QString>

namespace tindrel::controller {

// A one-line message a file action leaves for the user; the model shows it as its notice.
struct FileNotice {
  QString text;
  bool isError = false;

  friend bool operator==(const FileNotice&, const FileNotice&) = default;
};

}  // namespace tindrel::controller
