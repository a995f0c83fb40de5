#include "controller/EngineWorkers.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tindrel::controller {

namespace {

// Never destroyed: a transfer still running at exit must not make the process wait for it; the
// work holds the engine bundle itself, so nothing it touches is freed under it.
QThreadPool* makePool(const char* name, int threads) {
  auto* pool = new QThreadPool;
  pool->setMaxThreadCount(threads);
  pool->setObjectName(QString::fromLatin1(name));
  return pool;
}

}  // namespace

QThreadPool& enginePool() {
  // The runner's operation, a PIN exchange, a link and a receiver check may all wait on the
  // network at once, with a thread left for the short steps beside them (stopping a receiver).
  static QThreadPool* const pool = makePool("tindrel-engine", 5);
  return *pool;
}

QThreadPool& queryPool() {
  static QThreadPool* const pool = makePool("tindrel-query", 2);
  return *pool;
}

void startOnPool(QThreadPool& pool, std::function<void()> job) {
  // Never destroyed, like the pools. Each pool's runnables take only that pool's jobs, so a
  // long operation never lands on the query pool.
  struct Waiting {
    std::mutex mutex;
    std::map<QThreadPool*, std::deque<std::function<void()>>> jobs;
  };
  static Waiting* const waiting = new Waiting;
  {
    std::lock_guard lock(waiting->mutex);
    waiting->jobs[&pool].push_back(std::move(job));
  }
  pool.start([pool = &pool] {
    std::function<void()> taken;
    {
      std::lock_guard lock(waiting->mutex);
      auto& queue = waiting->jobs[pool];
      taken = std::move(queue.front());
      queue.pop_front();
    }
    taken();
  });
}

void releaseHeldOnWorker(std::function<void()> holder) {
  // Destroyed on the worker once the job has run.
  startOnPool(queryPool(), [held = std::move(holder)] {});
}

}  // namespace tindrel::controller
