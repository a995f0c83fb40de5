#pragma once

#include <QCoroTask>
#include <QPointer>
#include <chrono>
#include <stop_token>

#include "app/ports/TransferPort.h"

namespace tindrel::app {

// Polls the local-network state while a window lives: one sync, then a pause of `period` measured
// from its end, until `stop` is requested or the port goes. Each sync is awaited before the next
// starts, so a stalled one (a keychain that does not answer, a busy engine) never has others pile
// up behind it, and their results publish in the order they were asked for.
QCoro::Task<void> localSyncLoop(QPointer<TransferPort> transfers, std::chrono::milliseconds period,
                                std::stop_token stop);

}  // namespace tindrel::app
