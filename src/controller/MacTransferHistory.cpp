// Reading the activity history at start, on a worker: a history that names a million received
// files takes seconds to read, and the window must show and answer meanwhile.
#include <QCoreApplication>
#include <QMetaObject>
#include <condition_variable>
#include <coroutine>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "platform/Log.h"

namespace tindrel::controller {

struct MacTransfer::HistoryReading {
  std::mutex mutex;
  std::condition_variable read;
  bool done = false;
  QList<MacTransferRecord> records;
};

// GUI thread only. Shared with the waiting tasks, so they can be resumed after the model is gone.
struct MacTransfer::HistoryWaiters {
  bool open = false;
  std::vector<std::coroutine_handle<>> waiting;
  // How many of them wait to record an entry.
  int recording = 0;

  void resumeAll() {
    open = true;
    recording = 0;
    // A resumed task may wait again on a later step; it finds the list open then.
    for (std::coroutine_handle<> task : std::exchange(waiting, {})) task.resume();
  }
};

void MacTransfer::startHistoryRead() {
  historyReading_ = std::make_shared<HistoryReading>();
  historyWaiters_ = std::make_shared<HistoryWaiters>();
  auto read = [reading = historyReading_, history = history_, mailbox = mailbox_, this] {
    QList<MacTransferRecord> records = history->read();
    {
      std::lock_guard lock(reading->mutex);
      reading->records = std::move(records);
      reading->done = true;
    }
    reading->read.notify_all();
    // Dropped once the model has closed; run on the GUI thread while it lives.
    mailbox->post([this] { takeHistory(); });
  };
  // A thread of its own, never waited for: the read may take seconds, beside which no operation
  // or poll should wait for a worker, and the model learns the end through its mailbox. What the
  // thread is given is handed over as it starts.
  std::thread(std::move(read)).detach();
}

void MacTransfer::takeHistory() {
  if (historyRead_) return;
  QList<MacTransferRecord> records;
  {
    std::lock_guard lock(historyReading_->mutex);
    if (!historyReading_->done) return;
    records = std::move(historyReading_->records);
  }
  historyRead_ = true;
  // Nothing was recorded before: whatever records waits for this.
  releaseOnWorker(records_->replaceRecords(std::move(records)));
  records_->markReady();
  emit historyLoaded();
  historyWaiters_->resumeAll();
}

void MacTransfer::releaseHistoryWaiters() {
  if (historyWaiters_->waiting.empty()) return;
  if (QCoreApplication* application = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        application, [waiters = historyWaiters_] { waiters->resumeAll(); }, Qt::QueuedConnection);
  }
}

int MacTransfer::entriesWaitingForHistory() const { return historyWaiters_->recording; }

void MacTransfer::finishHistoryReadBy(QuitDeadline::TimePoint deadline) {
  // Only an entry is worth holding the quit for: the other waiters start nothing once closing.
  if (historyRead_ || historyWaiters_->recording == 0) return;
  {
    std::unique_lock lock(historyReading_->mutex);
    if (!historyReading_->read.wait_until(lock, deadline,
                                          [this] { return historyReading_->done; })) {
      platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                    "history: still being read when the model closed; the entries that waited "
                    "for it are lost");
      return;
    }
  }
  // The waiting tasks go on at once: each records its entry and queues its write, which the
  // quit then waits for.
  takeHistory();
}

QCoro::Task<void> MacTransfer::historyReady(HistoryNeed need) {
  // A plain pointer, named before it is awaited: GCC 12 destroys a temporary awaited in a
  // coroutine twice. The waiters outlive every task they hold.
  struct Wait {
    HistoryWaiters* waiters;
    bool recording;
    bool await_ready() const noexcept { return waiters->open; }
    void await_suspend(std::coroutine_handle<> task) {
      waiters->waiting.push_back(task);
      if (recording) ++waiters->recording;
    }
    void await_resume() const noexcept {}
  };
  if (historyRead_) co_return;
  Wait wait{historyWaiters_.get(), need == HistoryNeed::toRecordAnEntry};
  co_await wait;
}

void MacTransfer::waitForHistory() {
  if (historyRead_) return;
  {
    std::unique_lock lock(historyReading_->mutex);
    historyReading_->read.wait(lock, [this] { return historyReading_->done; });
  }
  takeHistory();
}

}  // namespace tindrel::controller
