#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "StoreFixture.h"
#include "account/allowance/ReceiptsFile.h"

namespace tindrel::account::testing {
namespace {

// `count` receipts of one owner, their ids numbered from `first`.
std::vector<MacAllowanceReceipt> receiptsNumbered(int first, int count, bool completed = false) {
  std::vector<MacAllowanceReceipt> receipts;
  receipts.reserve(static_cast<std::size_t>(count));
  for (int i = first; i < first + count; ++i) {
    receipts.push_back({QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QChar(u'0')),
                        ownerText("device-secret-1"),
                        std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50)),
                        completed});
  }
  return receipts;
}

template <typename T>
T finished(QCoro::Task<T>&& task) {
  auto outcome = start(std::move(task));
  if (!waitUntil([&outcome] { return outcome->done; })) {
    throw std::runtime_error("the file work never ended");
  }
  rethrow(outcome);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

class ReceiptsFileTest : public ::testing::Test {
 protected:
  QString path() const {
    return QString::fromStdString((dir / "Account" / "receipts.json").string());
  }
  std::vector<MacAllowanceReceipt> onDisk() const {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return decodeReceipts(file.readAll()).value_or(std::vector<MacAllowanceReceipt>{});
  }

  tindrel::testing::TempDir dir;
};

// The account threads are several: a long list written first must not land after a short one
// written later.
TEST_F(ReceiptsFileTest, ALaterListIsNeverOvertakenByAnEarlierOne) {
  ReceiptsFile file(path());
  for (int round = 0; round < 5; ++round) {
    file.write(receiptsNumbered(0, 20'000));
    file.write(receiptsNumbered(0, 3));
    file.write(receiptsNumbered(0, 10'000));
    const auto last = receiptsNumbered(round, 1, true);
    file.write(last);
    finished(file.settled());
    EXPECT_EQ(onDisk(), last) << "round " << round;
  }
}

TEST_F(ReceiptsFileTest, AConfirmedWriteIsOnDiskAndAReplacedOneIsConfirmedByItsSuccessor) {
  ReceiptsFile file(path());
  // The first may be under way when the others come; the second waits and is replaced by the
  // third, whose outcome both share.
  file.write(receiptsNumbered(0, 20'000));
  auto replaced = start(file.writeAndConfirm(receiptsNumbered(0, 2)));
  auto newest = start(file.writeAndConfirm(receiptsNumbered(5, 1)));
  ASSERT_TRUE(waitUntil([&] { return replaced->done && newest->done; }));
  EXPECT_EQ(replaced->value, true);
  EXPECT_EQ(newest->value, true);
  EXPECT_EQ(onDisk(), receiptsNumbered(5, 1));
}

TEST_F(ReceiptsFileTest, AWriteThatCannotReachTheDiskIsConfirmedAsFailed) {
  // A file where the folder should be.
  QFile blocker(QString::fromStdString((dir / "Account").string()));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ReceiptsFile file(path());
  EXPECT_FALSE(finished(file.writeAndConfirm(receiptsNumbered(0, 1))));
}

// Readers of the file see either the list before a write or the one after it, never a part.
TEST_F(ReceiptsFileTest, WritesReplaceTheFileWhole) {
  ReceiptsFile file(path());
  finished(file.writeAndConfirm(receiptsNumbered(0, 1)));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      QFile current(path());
      if (current.open(QIODevice::ReadOnly) && !decodeReceipts(current.readAll())) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 20; ++i) {
    finished(file.writeAndConfirm(receiptsNumbered(0, 2'000 + i)));
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  // Only the file itself remains: no temporary file is left behind.
  EXPECT_EQ(tindrel::testing::entryNames(dir / "Account"),
            std::vector<std::string>{"receipts.json"});
}

TEST_F(ReceiptsFileTest, ReadsComeAfterTheWritesQueuedBeforeThem) {
  ReceiptsFile file(path());
  EXPECT_TRUE(finished(file.read()).empty());
  file.write(receiptsNumbered(0, 20'000));
  file.write(receiptsNumbered(7, 2));
  EXPECT_EQ(finished(file.read()), receiptsNumbered(7, 2));
}

// ---- The store ----

class StoreFileTest : public StoreTest {
 protected:
  // A store whose file has not been read yet.
  std::unique_ptr<MacAllowanceStore> makeUnloadedStore() {
    return std::make_unique<MacAllowanceStore>(service.callable(), "Production", settings.get(),
                                               folder(), clock);
  }
  std::vector<MacAllowanceReceipt> receiptsOfTheSecret(int count) const {
    auto receipts = receiptsNumbered(0, count);
    for (auto& receipt : receipts) receipt.created = clock.now();
    return receipts;
  }
};

TEST_F(StoreFileTest, ReadsTheFileInTheBackgroundAndHoldsItsReceiptsOnceRead) {
  const auto written = receiptsOfTheSecret(20'000);
  writeReceipts(written);
  store = makeUnloadedStore();
  int finished = 0;
  QObject::connect(store.get(), &MacAllowanceStore::receiptsLoadFinished,
                   [&finished] { ++finished; });
  // Construction only asks for the read; what it gives arrives on the event loop.
  EXPECT_FALSE(store->receiptsLoaded());
  EXPECT_TRUE(store->receipts().empty());
  ASSERT_TRUE(waitUntil([this] { return store->receiptsLoaded(); }));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(store->receipts(), written);
}

// Work asked for before the file has been read waits for it instead of acting on an empty list.
TEST_F(StoreFileTest, OperationsBeforeTheReadWaitForIt) {
  setRolloutFlag();
  writeReceipts(receiptsOfTheSecret(2));

  // An unlink must see the unsettled receipts.
  store = makeUnloadedStore();
  store->setSecret(kSecret);
  service.failNetwork();
  auto unlink = run(store->prepareUnlink());
  EXPECT_EQ(refusalOf(unlink), Kind::settlementPending);
  EXPECT_EQ(service.actions(), std::vector<QString>{"settle"});

  // A reservation adds to the file's list instead of replacing it.
  store = makeUnloadedStore();
  store->setSecret(kSecret);
  service.reply(allowanceWith(1));
  auto reserved = run(store->reserve(10));
  ASSERT_FALSE(reserved->error);
  EXPECT_EQ(store->receipts().size(), 3U);
  EXPECT_EQ(fileReceipts().size(), 3U);
}

TEST_F(StoreFileTest, TheFileFollowsEverySaveInOrder) {
  setRolloutFlag();
  writeReceipts(receiptsOfTheSecret(5'000));
  restart();
  store->setSecret(kSecret);
  std::vector<QString> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(reserveOk());
  // Finishing saves each time; the settlements that follow fail and keep the receipts.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    service.failNetwork();
    store->finish(ids[i], i % 2 == 0);
    drainEvents();
  }
  EXPECT_EQ(fileReceipts(), store->receipts());
  ASSERT_EQ(store->receipts().size(), 5'006U);
  EXPECT_TRUE(store->receipts()[5'000].completed);
  EXPECT_FALSE(store->receipts()[5'001].completed);
}

// The last list asked for outlives the store, which goes at the end of the run.
TEST_F(StoreFileTest, TheLastSaveReachesTheDiskWhenTheStoreGoes) {
  setRolloutFlag();
  writeReceipts(receiptsOfTheSecret(5'000));
  restart();
  store->setSecret(kSecret);
  const QString id = reserveOk();
  store->finish(id, true);
  store.reset();
  QFile file(receiptPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto onDisk = decodeReceipts(file.readAll());
  ASSERT_TRUE(onDisk);
  ASSERT_EQ(onDisk->size(), 5'001U);
  EXPECT_EQ(onDisk->back().id, id);
  EXPECT_TRUE(onDisk->back().completed);
}

}  // namespace
}  // namespace tindrel::account::testing
