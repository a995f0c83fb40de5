#include "controller/EngineWorkers.h"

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
  // A send, a check for files, a PIN exchange and a link may all wait at once.
  static QThreadPool* const pool = makePool("tindrel-engine", 4);
  return *pool;
}

QThreadPool& queryPool() {
  static QThreadPool* const pool = makePool("tindrel-query", 2);
  return *pool;
}

}  // namespace tindrel::controller
