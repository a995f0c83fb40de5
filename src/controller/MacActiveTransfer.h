#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <chrono>
#include <optional>

#include "controller/MacMethod.h"
#include "controller/MacTransferFile.h"

namespace tindrel::controller {

// The transfer the active-transfer screen shows. Its outcome stays none while the operation runs
// and is set once when it ends.
struct MacActiveTransfer {
  enum class Outcome { finished, stopped, failed };

  QUuid id;
  MacMethod method = MacMethod::wireless;
  MacDirection direction = MacDirection::send;
  // Empty for a check for files.
  QList<MacTransferFile> files;
  std::chrono::system_clock::time_point started;
  std::optional<Outcome> outcome;

  // A new identity, no outcome.
  static MacActiveTransfer make(MacMethod method, MacDirection direction,
                                QList<MacTransferFile> files,
                                std::chrono::system_clock::time_point started) {
    return MacActiveTransfer{QUuid::createUuid(), method,  direction,
                             std::move(files),    started, std::nullopt};
  }

  friend bool operator==(const MacActiveTransfer&, const MacActiveTransfer&) = default;
};

// "finished", "stopped", "failed"; empty for none.
inline QString outcomeText(const std::optional<MacActiveTransfer::Outcome>& outcome) {
  if (!outcome) return {};
  switch (*outcome) {
    case MacActiveTransfer::Outcome::finished:
      return QStringLiteral("finished");
    case MacActiveTransfer::Outcome::stopped:
      return QStringLiteral("stopped");
    case MacActiveTransfer::Outcome::failed:
      return QStringLiteral("failed");
  }
  return {};
}

}  // namespace tindrel::controller
