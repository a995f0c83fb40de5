/*
 * Reads and writes the receipts file through a queue of jobs, so that the file work leaves the
 * calling thread and two jobs never overlap. A caller adds a job under the queue's mutex and, if
 * no drain is running, starts one, which takes jobs from the front until none is left. Results
 * come back through a Waiter, whose copies in the job and in the caller share one slot and one
 * future. The drain holds the queue by shared pointer, so queued writes can still finish after the
 * ReceiptsFile is gone.
 */
#include "account/allowance/ReceiptsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureInterface>
#include <QSaveFile>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "account/AccountWorker.h"
#include "account/WorkerSlot.h"
#include "platform/Log.h"

namespace tindrel::account {

namespace {

using Receipts = std::vector<MacAllowanceReceipt>;

void logWriteFailure(const QString& path, const QString& check) {
  platform::log(
      platform::LogCategory::allowance, platform::LogLevel::warning,
      QStringLiteral("saving the receipts to %1 failed: %2").arg(path, check).toStdString());
}

// A file that is missing or cannot be opened, and text that does not decode, give an empty list,
// which the caller cannot tell from a file without receipts.
Receipts readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return decodeReceipts(file.readAll()).value_or(Receipts{});
}

bool writeFile(const QString& path, const Receipts& receipts) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    logWriteFailure(path, QStringLiteral("cannot create the folder"));
    return false;
  }
  const QByteArray bytes = encodeReceipts(receipts);
  // QSaveFile collects the bytes in a temporary file and commit() puts that in place of the old
  // one, so a return before commit() leaves the earlier receipts as they were.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    logWriteFailure(path, QStringLiteral("cannot open a temporary file: ") + file.errorString());
    return false;
  }
  if (file.write(bytes) != bytes.size()) {
    logWriteFailure(path, QStringLiteral("writing failed: ") + file.errorString());
    return false;
  }
  if (!file.commit()) {
    logWriteFailure(path,
                    QStringLiteral("moving the file into place failed: ") + file.errorString());
    return false;
  }
  return true;
}

// Someone waiting, on their own thread, for the outcome of a step of the queue.
template <typename T>
struct Waiter {
  std::shared_ptr<WorkerSlot<T>> slot = std::make_shared<WorkerSlot<T>>();
  QFutureInterface<void> done;

  Waiter() { done.reportStarted(); }
  QCoro::Task<T> outcome() { return awaitSlot<T>(done.future(), slot); }
};

void confirm(Waiter<bool>& waiter, bool written) {
  {
    // The value has to be in the slot before the future finishes, since that is what lets the
    // waiting task go on to read it.
    std::lock_guard lock(waiter.slot->mutex);
    waiter.slot->value = written;
  }
  waiter.done.reportFinished();
}

// A write still waiting for its turn; a newer list replaces its content.
struct PendingWrite {
  Receipts receipts;
  std::vector<Waiter<bool>> waiters;
};

}  // namespace

struct ReceiptsFile::Queue {
  explicit Queue(QString file) : path(std::move(file)) {}

  const QString path;
  std::mutex mutex;
  std::condition_variable idle;
  // Everything below is guarded by `mutex`.
  std::deque<std::function<void()>> jobs;
  // True from the append that calls for a drain until that drain finds the queue empty, so at most
  // one drain runs at a time.
  bool draining = false;
  // The write among `jobs` that has not started yet.
  std::shared_ptr<PendingWrite> waitingWrite;

  // Appends a job; `mutex` is held. True when no drain runs, so the caller must start one.
  bool appendLocked(std::function<void()> job) {
    jobs.push_back(std::move(job));
    return !std::exchange(draining, true);
  }

  // Runs the jobs one after another on one of the account layer's threads, until none is left.
  static void startDrain(const std::shared_ptr<Queue>& queue) {
    detail::dispatch([queue] {
      std::unique_lock lock(queue->mutex);
      while (!queue->jobs.empty()) {
        std::function<void()> job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        lock.unlock();
        job();
        // Releases what the job captured while the mutex is free and before the next job starts.
        job = nullptr;
        lock.lock();
      }
      queue->draining = false;
      queue->idle.notify_all();
    });
  }

  static void post(const std::shared_ptr<Queue>& queue, std::function<void()> job) {
    bool start = false;
    {
      std::lock_guard lock(queue->mutex);
      start = queue->appendLocked(std::move(job));
    }
    if (start) startDrain(queue);
  }

  static void runWrite(Queue& queue, const std::shared_ptr<PendingWrite>& pending) {
    Receipts receipts;
    std::vector<Waiter<bool>> waiters;
    {
      std::lock_guard lock(queue.mutex);
      // From here on a new list gets a job of its own, because this one's content is taken out to
      // be written.
      if (queue.waitingWrite == pending) queue.waitingWrite.reset();
      receipts = std::move(pending->receipts);
      waiters = std::move(pending->waiters);
    }
    bool written = false;
    try {
      written = writeFile(queue.path, receipts);
    } catch (const std::exception& error) {
      logWriteFailure(queue.path, QString::fromUtf8(error.what()));
    }
    // The list goes here, on this thread, not on the one that asked.
    receipts = {};
    for (auto& waiter : waiters) confirm(waiter, written);
  }

  static void enqueueWrite(const std::shared_ptr<Queue>& queue, Receipts receipts,
                           Waiter<bool>* waiter) {
    std::shared_ptr<PendingWrite> fresh;
    bool start = false;
    {
      std::lock_guard lock(queue->mutex);
      // While list A is being written, B gets a job and C then replaces B inside it: two file
      // writes instead of three, and B's waiter receives the result of writing C. That job is
      // already queued, so no drain has to be started.
      if (queue->waitingWrite) {
        queue->waitingWrite->receipts = std::move(receipts);
        if (waiter != nullptr) queue->waitingWrite->waiters.push_back(*waiter);
        return;
      }
      fresh = std::make_shared<PendingWrite>();
      fresh->receipts = std::move(receipts);
      if (waiter != nullptr) fresh->waiters.push_back(*waiter);
      queue->waitingWrite = fresh;
      start = queue->appendLocked([queue, fresh] { runWrite(*queue, fresh); });
    }
    if (start) startDrain(queue);
  }
};

ReceiptsFile::ReceiptsFile(QString path) : queue_(std::make_shared<Queue>(std::move(path))) {}

const QString& ReceiptsFile::path() const { return queue_->path; }

QCoro::Task<std::vector<MacAllowanceReceipt>> ReceiptsFile::read() const {
  Waiter<Receipts> waiter;
  // Queued behind the earlier writes, so it reads what they left on disk.
  Queue::post(queue_, [path = queue_->path, waiter] {
    auto work = [&path] { return readFile(path); };
    fillSlot(work, *waiter.slot);
    auto done = waiter.done;
    done.reportFinished();
  });
  return waiter.outcome();
}

void ReceiptsFile::write(std::vector<MacAllowanceReceipt> receipts) {
  Queue::enqueueWrite(queue_, std::move(receipts), nullptr);
}

QCoro::Task<bool> ReceiptsFile::writeAndConfirm(std::vector<MacAllowanceReceipt> receipts) {
  Waiter<bool> waiter;
  Queue::enqueueWrite(queue_, std::move(receipts), &waiter);
  return waiter.outcome();
}

QCoro::Task<void> ReceiptsFile::settled() const {
  Waiter<void> waiter;
  // Does no file work; its turn comes once the jobs ahead have ended, whether or not their writes
  // succeeded.
  Queue::post(queue_, [waiter] {
    { std::lock_guard lock(waiter.slot->mutex); }
    auto done = waiter.done;
    done.reportFinished();
  });
  return waiter.outcome();
}

bool ReceiptsFile::waitUntilWritten(std::chrono::milliseconds bound) {
  std::unique_lock lock(queue_->mutex);
  // Tests `draining` rather than an empty queue, because the last job leaves the queue before it
  // runs. False means that the bound passed first; the jobs carry on regardless.
  return queue_->idle.wait_for(lock, bound, [this] { return !queue_->draining; });
}

}  // namespace tindrel::account
