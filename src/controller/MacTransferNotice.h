#pragma once

#include <QString>

namespace tindrel::controller {

// The transfer model's one-line message to the user.
struct MacTransferNotice {
  QString text;
  bool isError = false;

  friend bool operator==(const MacTransferNotice&, const MacTransferNotice&) = default;
};

}  // namespace tindrel::controller
