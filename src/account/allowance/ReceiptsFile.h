#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

#include "account/allowance/MacAllowanceReceipt.h"

namespace tindrel::account {

// The receipts file on disk, read and written on the account layer's threads so that a long list
// never holds up the thread that keeps the receipts (the GUI thread for the store).
//
// Reads and writes run one at a time, in the order they were asked for, so a later list is never
// overtaken by an earlier one. A list still waiting for its turn when a newer one comes is
// replaced by it: only the newest content matters. Every write goes to a temporary file that then
// replaces the old one. The work queued keeps going after this object is gone.
class ReceiptsFile {
 public:
  explicit ReceiptsFile(QString path);

  const QString& path() const;

  // The file's receipts (decodeReceipts); empty when the file is missing, unreadable or does not
  // decode, which leaves it untouched. Ends on the calling coroutine's thread.
  QCoro::Task<std::vector<MacAllowanceReceipt>> read() const;

  // Queues `receipts` to become the file's content, creating its folder, and returns at once.
  void write(std::vector<MacAllowanceReceipt> receipts);

  // The same, ending with whether the write that carried the list, or a newer list that replaced
  // it before its turn, reached the disk.
  QCoro::Task<bool> writeAndConfirm(std::vector<MacAllowanceReceipt> receipts);

  // Ends once everything queued before it has been carried out, without writing anything.
  QCoro::Task<void> settled() const;

  // Blocks the calling thread until nothing queued is left, or `bound` has passed; false then.
  // For the end of a run only, so that the last list asked for is not lost with the process.
  bool waitUntilWritten(std::chrono::milliseconds bound);

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace tindrel::account
