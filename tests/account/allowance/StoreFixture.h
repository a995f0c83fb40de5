#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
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

  std::unique_ptr<MacAllowanceStore> makeStore(const QString& environment = "Production") {
    return std::make_unique<MacAllowanceStore>(service.callable(), environment, settings.get(),
                                               folder(), clock);
  }
  void restart() {
    store.reset();
    store = makeStore();
  }

  bool fileExists() const { return QFile::exists(receiptPath()); }
  QByteArray fileBytes() const {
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

  // Runs a task that the service answers at once and hands back how it ended.
  template <typename T>
  std::shared_ptr<TaskOutcome<T>> run(QCoro::Task<T>&& task) {
    auto outcome = start(std::move(task));
    EXPECT_TRUE(outcome->done) << "the task is still waiting for a reply";
    return outcome;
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
