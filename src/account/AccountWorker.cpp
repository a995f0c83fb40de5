#include "account/AccountWorker.h"

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace tindrel::account::detail {
namespace {

// A few threads of the account layer's own, fed from one queue under a std::mutex. Not a
// QThreadPool: its queue and its idle-thread lists live inside QtCore under a lock that
// ThreadSanitizer cannot see, so every task it handed over (the task's captures, and the pool's
// own lists touched by two of its threads) was reported as a race.
class AccountWorkers {
 public:
  static constexpr std::size_t kMaxThreads = 4;

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_ < kMaxThreads) {
      ++threads_;
      // Detached: a request still waiting out its time-out at exit must not hold the exit.
      std::thread([this] { run(); }).detach();
    } else {
      wake_.notify_one();
    }
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "tindrel-account");
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      --idle_;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      // The job's captures go before the lock is taken again.
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

}  // namespace

void dispatch(std::function<void()> job) {
  // Never destroyed: its threads outlive every other object.
  static AccountWorkers* const workers = new AccountWorkers;
  workers->post(std::move(job));
}

}  // namespace tindrel::account::detail
