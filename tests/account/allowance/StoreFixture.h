#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <QUuid>
#include <memory>

#include "ScriptedAllowanceCall.h"
#include "TaskOutcome.h"
#include "account/allowance/MacAllowanceStore.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::account::testing {

using Kind = MacAllowanceError::Kind;
using State = MacAllowanceState;
using namespace std::chrono_literals;

inline MacAllowance allowanceWith(qint64 remainingBytes) {
  return MacAllowance{.plan = MacAllowance::Plan::fiveGB,
                      .remainingBytes = remainingBytes,
                      .limitBytes = 5000000000,
                      .remainingTransfers = std::nullopt,
                      .resetsAt = std::nullopt,
                      .starterAvailable = false,
                      .rewardCredits = 0};
}

// Waits until `done()` holds, for at most ten seconds; whether it came to hold. Meanwhile it
// delivers only the notices of finished worker futures, which is how the receipts file's reads
// and writes come back, so the settlement passes the store queues still wait for drainEvents().
template <typename Condition>
bool waitUntil(Condition done) {
  const QDeadlineTimer deadline(10'000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::FutureCallOut);
    if (!done()) QThread::msleep(1);
  }
  return done();
}

// A receipt id of the form the store writes, the same for the same name.
inline QString idOf(const char* name) {
  return QUuid::createUuidV5(QUuid(), QString::fromLatin1(name)).toString(QUuid::WithoutBraces);
}

// A store on a temporary folder and settings file, with a scripted service and a clock that
// moves only when told.
class StoreTest : public ::testing::Test {
 protected:
  static constexpr const char* kSecret = "device-secret-1";

  void TearDown() override {
    drainEvents();
    // A call left open would leave the store's task suspended for ever.
    EXPECT_EQ(service.openCalls(), 0U);
  }

  // Runs the settlement passes that finish() queued.
  static void drainEvents() { QCoreApplication::sendPostedEvents(); }

  QString folder() const { return QString::fromStdString((dir / "Account").string()); }
  QString receiptPath() const { return QDir(folder()).filePath("allowance-Production.json"); }

  // A store that has read its receipts file.
  std::unique_ptr<MacAllowanceStore> makeStore(const QString& environment = "Production") {
    auto made = std::make_unique<MacAllowanceStore>(service.callable(), environment, settings.get(),
                                                    folder(), clock);
    EXPECT_TRUE(waitUntil([&made] { return made->receiptsLoaded(); }))
        << "the receipts file was never read";
    return made;
  }
  void restart() {
    store.reset();
    store = makeStore();
  }

  // Runs the event loop until every save the store has asked for has ended.
  void waitForSaves() const {
    if (!store) return;
    auto settled = start(store->savesSettled());
    EXPECT_TRUE(waitUntil([&settled] { return settled->done; })) << "a save never ended";
  }
  bool fileExists() const {
    waitForSaves();
    return QFile::exists(receiptPath());
  }
  QByteArray fileBytes() const {
    waitForSaves();
    QFile file(receiptPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  std::vector<MacAllowanceReceipt> fileReceipts() const {
    return decodeReceipts(fileBytes()).value_or(std::vector<MacAllowanceReceipt>{});
  }
  void writeReceipts(const std::vector<MacAllowanceReceipt>& receipts) {
    QDir().mkpath(folder());
    QFile file(receiptPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodeReceipts(receipts));
  }
  void setRolloutFlag() { settings->setValue("tindrelAllowanceRollout.Production", true); }

  // Runs a task that the service answers at once to its end (the receipts file is written on
  // another thread meanwhile) and hands back how it ended.
  template <typename T>
  std::shared_ptr<TaskOutcome<T>> run(QCoro::Task<T>&& task) {
    auto outcome = start(std::move(task));
    EXPECT_TRUE(waitUntil([&outcome] { return outcome->done; }))
        << "the task is still waiting for a reply";
    return outcome;
  }
  // Waits until a call to the service is held open.
  void waitForOpenCall() {
    EXPECT_TRUE(waitUntil([this] { return service.openCalls() > 0; }))
        << "no call to the service was made";
  }
  // A reservation that succeeds; the rollout flag must already be set.
  QString reserveOk(qint64 remainingAfter = 100) {
    service.reply(allowanceWith(remainingAfter));
    auto outcome = run(store->reserve(10));
    if (outcome->error || !outcome->value || !*outcome->value) {
      ADD_FAILURE() << "reservation failed";
      return {};
    }
    return **outcome->value;
  }

  tindrel::testing::TempDir dir;
  std::unique_ptr<QSettings> settings = std::make_unique<QSettings>(
      QString::fromStdString((dir / "preferences.ini").string()), QSettings::IniFormat);
  tindrel::testing::ManualClock clock;
  ScriptedAllowanceCall service;
  std::unique_ptr<MacAllowanceStore> store = makeStore();
};

template <typename T>
std::optional<Kind> refusalOf(const std::shared_ptr<TaskOutcome<T>>& outcome) {
  try {
    rethrow(outcome);
  } catch (const MacAllowanceError& error) {
    return error.kind();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace tindrel::account::testing
