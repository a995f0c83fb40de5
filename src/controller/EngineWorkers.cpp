#include "controller/EngineWorkers.h"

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

void releaseHeldOnWorker(std::function<void()> holder) {
  // Handed over under a lock of our own rather than in the pool's task, whose hand-off happens
  // inside QtCore where ThreadSanitizer cannot see it. Never destroyed, like the pools.
  struct Waiting {
    std::mutex mutex;
    std::vector<std::function<void()>> holders;
  };
  static Waiting* const waiting = new Waiting;
  {
    std::lock_guard lock(waiting->mutex);
    waiting->holders.push_back(std::move(holder));
  }
  queryPool().start([] {
    std::vector<std::function<void()>> taken;
    std::lock_guard lock(waiting->mutex);
    taken.swap(waiting->holders);
  });
}

}  // namespace tindrel::controller
