#include "account/link/AccountWorker.h"

namespace tindrel::account {

QThreadPool& accountWorkerPool() {
  // Never destroyed: a request still waiting at exit must not make the process wait for it.
  static QThreadPool* const pool = [] {
    auto* created = new QThreadPool;
    created->setMaxThreadCount(4);
    created->setObjectName(QStringLiteral("tindrel-account"));
    return created;
  }();
  return *pool;
}

namespace detail {

QCoro::Task<void> awaitFailure(QFuture<std::exception_ptr> future) {
  const std::exception_ptr failure = co_await future;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace detail
}  // namespace tindrel::account
