#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "controller/ActivityHistory.h"
#include "controller/ControllerTestSupport.h"
#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "controller/MacTransferRecord.h"
#include "controller/QuitDeadline.h"
#include "controller/ReceivedMerge.h"
#include "controller/files/GatedSource.h"
#include "controller/files/SaveCopy.h"
#include "formats/Base64Url.h"
#include "platform/Log.h"
#include "platform/crypto/SecureRandom.h"
#include "support/CapturedLog.h"
#include "support/LongHistory.h"

namespace tindrel::controller {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string entry(int index, const std::string& method = "Wireless") {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", index);
  return std::string(R"({"id":")") + id + R"(","date":)" + std::to_string(780000000 + index) +
         R"(,"method":")" + method + R"(","direction":"Send","names":["n)" + std::to_string(index) +
         R"("],"files":["file:///tmp/n)" + std::to_string(index) + R"("]})";
}

MacTransferFile received(const std::string& name) {
  return MacTransferFile::fromUrl(
      QUrl::fromLocalFile(QStringLiteral("/received/") + QString::fromStdString(name)));
}

// Takes `batch` in as the end of a check does: merged against the lists of `base` (the model's
// own, by default), published, and the history written on a worker; true once it ended.
bool takeIn(MacTransfer& model, const std::vector<std::string>& batch,
            std::optional<ReceivedBase> base = std::nullopt) {
  QList<MacTransferFile> files;
  for (const auto& name : batch) files.push_back(received(name));
  bool done = false;
  auto task =
      MacTransfer::takeReceived(&model, prepareReceived(files, base.value_or(model.receivedBase())),
                                MacMethod::wireless)
          .then([&done] { done = true; });
  return testing::pumpUntil([&done] { return done; });
}

std::vector<std::string> restoredNames(const MacTransfer& model) {
  std::vector<std::string> names;
  for (const auto& file : model.restored()) names.push_back(file.name.toStdString());
  return names;
}

// Starts taking `name` in as the end of a check does, without waiting for its history write;
// `done` is set once the whole of it has ended.
QCoro::Task<void> startTakingIn(MacTransfer& model, const std::string& name, bool& done) {
  model.waitForHistory();
  return MacTransfer::takeReceived(&model, prepareReceived({received(name)}, model.receivedBase()),
                                   MacMethod::wireless)
      .then([&done] { done = true; });
}

// Takes every worker of `pool` until released, so that work queued meanwhile cannot start: a
// stand-in for a write that hangs on the disk.
class PoolGate {
 public:
  explicit PoolGate(QThreadPool& pool) : pool_(pool) {
    const int threads = pool.maxThreadCount();
    for (int i = 0; i < threads; ++i) {
      pool.start([this] {
        std::unique_lock lock(mutex_);
        ++holding_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this, threads] { return holding_ == threads; });
  }
  ~PoolGate() {
    release();
    pool_.waitForDone();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  QThreadPool& pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int holding_ = 0;
  bool released_ = false;
};

std::string entries(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + entry(i);
  return text + "]";
}

// Keeps every thread of `pool` busy until released, so what is queued there meanwhile waits:
// whatever a step did on the GUI thread is done by then, and nothing it left to a worker is.
// Handed over as the model's own jobs are (startOnPool), which a thread sanitizer can follow.
class HeldWorkers {
 public:
  explicit HeldWorkers(QThreadPool& pool)
      : gate_(std::make_shared<Gate>()), count_(pool.maxThreadCount()) {
    for (int i = 0; i < count_; ++i)
      startOnPool(pool, [gate = gate_] {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        ++gate->ended;
        gate->opened.notify_all();
      });
  }
  ~HeldWorkers() { release(); }
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;

  // Lets them go and waits until each has ended (one queued behind busy work ends after it).
  void release() {
    std::unique_lock lock(gate_->mutex);
    gate_->open = true;
    gate_->opened.notify_all();
    gate_->opened.wait(lock, [this] { return gate_->ended == count_; });
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int ended = 0;
  };
  std::shared_ptr<Gate> gate_;
  int count_;
};

// "history.json" as a pipe that hands its text to the reader only once released: a history that
// takes long to read. Released at the latest after a while, so a model that reads while it is
// built fails its test rather than hangs. The pipe is gone before the reader has the text, so
// what the model writes afterwards lands in a file of its own.
class HeldHistory {
 public:
  HeldHistory(const fs::path& file, std::string text) {
    fs::remove(file);
    if (::mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    feeder_ = std::thread([this, file, text = std::move(text)] {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; });
      ::unlink(file.c_str());
      if (fd >= 0) {
        for (std::size_t done = 0; done < text.size();) {
          const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
          if (n <= 0) break;
          done += std::size_t(n);
        }
        ::close(fd);
      }
    });
  }
  ~HeldHistory() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    feeder_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread feeder_;
};

class ActivityHistoryTest : public ::testing::Test {
 protected:
  // A model over `contents`, once its history is published.
  std::unique_ptr<MacTransfer> modelOver(const std::string& contents) {
    writeText(bench.historyFile(), contents);
    auto model = bench.makeModel();
    EXPECT_TRUE(testing::pumpUntil([&] { return model->historyIsRead(); }));
    return model;
  }
  std::vector<fs::path> setAsideFiles() const {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(bench.support()))
      if (item.path().filename().string().starts_with("history.json.unreadable-"))
        found.push_back(item.path());
    return found;
  }

  // Starts a cable send of one file and returns once its entry is published, with the engine's
  // workers held from the moment the send's own notice showed: the engine's part is over, and
  // whatever the send's end left to a worker has not run.
  std::unique_ptr<HeldWorkers> sendUntilItsEntryShows(MacTransfer& model) {
    const fs::path file = bench.dir.path() / "pick" / "note.txt";
    writeText(file, "a short note");
    model.setSendCode(
        QString::fromStdString("TD1C." + formats::encodeBase64Url(platform::randomKey256())));
    model.setSelected({MacTransferFile::fromPath(file)});
    const qsizetype before = model.records().size();
    std::unique_ptr<HeldWorkers> held;
    const auto connection = QObject::connect(&model, &MacTransfer::noticeChanged, [&] {
      if (!held && model.noticeText() == MacTransfer::kPackagesReady)
        held = std::make_unique<HeldWorkers>(enginePool());
    });
    model.send(MacMethod::cable, nullptr);
    const bool shown = testing::pumpUntil([&] { return model.records().size() > before; });
    QObject::disconnect(connection);
    EXPECT_TRUE(shown) << "the send's entry never showed";
    EXPECT_TRUE(held) << "the send never showed its own notice";
    return held;
  }

  testing::ModelBench bench;
};

TEST_F(ActivityHistoryTest, ReadsTheFileAtConstructionOrStartsEmpty) {
  struct Fixture {
    const char* name;
    std::string contents;
    int count;
    std::function<void(const QList<MacTransferRecord>&)> check;
  };
  const Fixture fixtures[] = {
      // Older first: the file's order is kept, not sorted.
      {"valid", "[" + entry(1) + "," + entry(2) + "]", 2,
       [](const QList<MacTransferRecord>& records) {
         EXPECT_EQ(records[0].names, QStringList{QStringLiteral("n1")});
         EXPECT_EQ(records[1].names, QStringList{QStringLiteral("n2")});
       }},
      {"another platform's",
       R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","date":787230000.125,)"
       R"("method":"Wireless","direction":"Receive","names":["a b.jpg"],)"
       R"("files":["file:\/\/\/Users\/x\/a%20b.jpg"]},)"
       R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","date":787230001,)"
       R"("method":"Teleport","direction":"Sideways","names":[],"files":[]}])",
       2,
       [](const QList<MacTransferRecord>& records) {
         EXPECT_EQ(records[0].files,
                   QList<QUrl>{QUrl(QStringLiteral("file:///Users/x/a%20b.jpg"))});
         EXPECT_NEAR(secondsSinceReferenceDate(records[0].date), 787230000.125, 1e-6);
         EXPECT_EQ(secondsSinceReferenceDate(records[1].date), 787230001.0);
         // Unknown methods and directions are kept as written.
         EXPECT_EQ(records[1].method, QStringLiteral("Teleport"));
         EXPECT_EQ(records[1].direction, QStringLiteral("Sideways"));
       }},
      {"120 records, shown whole", entries(120), 120, {}},
      {"a record without names",
       "[" + entry(1) +
           R"(,{"id":"00000000-0000-4000-8000-000000000009","date":1,)"
           R"("method":"Cable","direction":"Send","files":[]}])",
       0,
       {}},
      {"a date of the wrong type",
       R"([{"id":"00000000-0000-4000-8000-000000000009","date":"yesterday",)"
       R"("method":"Cable","direction":"Send","names":[],"files":[]}])",
       0,
       {}},
      // A date of 9e10 s overflowed the clock's nanoseconds instead of being refused.
      {"a date past what the clock holds",
       R"([{"id":"00000000-0000-4000-8000-000000000009","date":9e10,)"
       R"("method":"Cable","direction":"Send","names":[],"files":[]}])",
       0,
       {}},
      {"a date far ahead, still on the clock",
       R"([{"id":"00000000-0000-4000-8000-000000000009","date":7.9e9,)"
       R"("method":"Cable","direction":"Send","names":[],"files":[]}])",
       1,
       [](const QList<MacTransferRecord>& records) {
         EXPECT_EQ(secondsSinceReferenceDate(records[0].date), 7.9e9);
       }},
      {"an id that is no UUID",
       R"([{"id":"nine","date":1,"method":"Cable","direction":"Send","names":[],"files":[]}])",
       0,
       {}},
      {"a file text that is no address",
       R"([{"id":"00000000-0000-4000-8000-000000000009","date":1,"method":"Cable",)"
       R"("direction":"Send","names":[],"files":["file:///a b"]}])",
       0,
       {}},
      {"an object, not an array", "{}", 0, {}},
      {"an empty file", "", 0, {}},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    const auto model = modelOver(fixture.contents);
    ASSERT_EQ(model->records().size(), fixture.count);
    EXPECT_EQ(model->recordsModel()->rowCount(), fixture.count);
    if (fixture.check) fixture.check(model->records());
    EXPECT_FALSE(model->notice());
  }
}

TEST_F(ActivityHistoryTest, TheNextEntryGoesFirstAndTrimsTheHistoryToOneHundred) {
  const auto model = modelOver(entries(120));
  const QList<MacTransferRecord> before = model->records();
  ASSERT_EQ(before.size(), 120);

  model->addHistory(MacMethod::cable, MacDirection::receive, {QStringLiteral("new.jpg")},
                    {QUrl(QStringLiteral("file:///tmp/new.jpg"))});

  ASSERT_EQ(model->records().size(), ActivityHistory::kLimit);
  EXPECT_EQ(model->records()[0].names, QStringList{QStringLiteral("new.jpg")});
  EXPECT_EQ(model->records()[0].method, QStringLiteral("Cable"));
  EXPECT_EQ(model->records()[0].direction, QStringLiteral("Receive"));
  EXPECT_EQ(model->records()[0].date, testing::kTestNow);
  EXPECT_EQ(model->records().mid(1), before.mid(0, 99));
  EXPECT_EQ(decodeRecords(readAll(bench.historyFile())), model->records());
  EXPECT_FALSE(model->notice());
  EXPECT_TRUE(setAsideFiles().empty());
}

// Regression: an undecodable history was overwritten by the next entry, silently losing up to
// 100 records.
TEST_F(ActivityHistoryTest, AnUndecodableFileIsMovedAsideBeforeTheFirstWrite) {
  for (const std::string& damaged : {std::string("[{\"id\":"), entries(3).replace(8, 1, "X")}) {
    SCOPED_TRACE(damaged);
    fs::remove_all(bench.support());
    const auto model = modelOver(damaged);
    EXPECT_TRUE(model->records().empty());
    // Reading alone changes nothing on disk.
    EXPECT_EQ(readAll(bench.historyFile()), damaged);

    model->addHistory(MacMethod::wireless, MacDirection::send, {QStringLiteral("a")}, {});
    model->addHistory(MacMethod::wireless, MacDirection::send, {QStringLiteral("b")}, {});

    const auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename(), "history.json.unreadable-20260101T000000Z");
    EXPECT_EQ(readAll(aside[0]), damaged);
    EXPECT_EQ(decodeRecords(readAll(bench.historyFile())).size(), 2);
    EXPECT_FALSE(model->notice());
  }
}

// The end of a check merges on a worker and writes the history there: what the user sees and
// what the file holds are as when all of it ran on the GUI thread.
TEST_F(ActivityHistoryTest, ChecksTakenInFromAWorkerShowRecordAndSaveAsBefore) {
  const auto model = bench.makeModel();
  struct Step {
    std::vector<std::string> batch;
    std::vector<std::string> restored;
    QString notice;
    // The newest entry's names after the step, and the number of entries.
    QStringList recorded;
    int records;
  };
  const Step steps[] = {
      {{"a", "b"}, {"a", "b"}, QStringLiteral("2 files ready to open."), {"a", "b"}, 1},
      {{"b", "c"}, {"b", "c", "a"}, QStringLiteral("File ready to open."), {"c"}, 2},
      {{"a", "b", "c"}, {"a", "b", "c"}, QStringLiteral("You already have these files."), {"c"}, 2},
      {{"a", "b", "c"}, {"a", "b", "c"}, QStringLiteral("You already have these files."), {"c"}, 2},
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    ASSERT_TRUE(takeIn(*model, step.batch));
    EXPECT_EQ(restoredNames(*model), step.restored);
    EXPECT_EQ(model->restoredModel()->rowCount(), qsizetype(step.restored.size()));
    EXPECT_EQ(model->noticeText(), step.notice);
    ASSERT_EQ(model->records().size(), step.records);
    EXPECT_EQ(model->records()[0].names, step.recorded);
    EXPECT_EQ(model->records()[0].direction, QStringLiteral("Receive"));
    EXPECT_EQ(model->recordsModel()->rowCount(), step.records);
    EXPECT_EQ(readAll(bench.historyFile()), encodeRecords(model->records()));
  }
}

// Fault guarded: a batch merged against lists that another batch replaced meanwhile put back
// the older restored list, and the files of that other batch dropped out of the screen.
TEST_F(ActivityHistoryTest, ABatchMergedBeforeAnotherWasTakenInIsMergedAgainWithoutLosingIt) {
  const auto model = bench.makeModel();
  const ReceivedBase before = model->receivedBase();
  model->handleReceived({received("a")}, MacMethod::wireless);

  ASSERT_TRUE(takeIn(*model, {"b"}, before));

  EXPECT_EQ(restoredNames(*model), (std::vector<std::string>{"b", "a"}));
  ASSERT_EQ(model->records().size(), 2);
  EXPECT_EQ(model->records()[0].names, QStringList{QStringLiteral("b")});
  EXPECT_EQ(model->records()[1].names, QStringList{QStringLiteral("a")});
  EXPECT_EQ(model->noticeText(), QStringLiteral("File ready to open."));
  EXPECT_EQ(decodeRecords(readAll(bench.historyFile())), model->records());
}

// Writes run on workers: one that comes late must not put an older history back over a newer.
TEST_F(ActivityHistoryTest, AnOlderListWrittenAfterANewerOneLeavesTheNewerInTheFile) {
  ActivityHistory history(bench.historyFile(), bench.clock);
  MacTransferRecord first;
  first.id = QUuid::createUuid();
  first.method = QStringLiteral("Wireless");
  first.direction = QStringLiteral("Receive");
  MacTransferRecord second = first;
  second.id = QUuid::createUuid();
  const QList<MacTransferRecord> older{first};
  const QList<MacTransferRecord> newer{second, first};
  const auto olderPlace = history.nextWrite();
  const auto newerPlace = history.nextWrite();

  ASSERT_TRUE(history.write(newer, newerPlace));
  EXPECT_TRUE(history.write(older, olderPlace));

  EXPECT_EQ(decodeRecords(readAll(bench.historyFile())), newer);
  // A write in its turn still goes through.
  ASSERT_TRUE(history.write(older));
  EXPECT_EQ(decodeRecords(readAll(bench.historyFile())), older);
}

TEST_F(ActivityHistoryTest, AFailedWriteAtTheEndOfACheckKeepsTheEntryAndSaysSo) {
  writeText(bench.support(), "in the way");
  const auto model = bench.makeModel();

  ASSERT_TRUE(takeIn(*model, {"a"}));

  EXPECT_EQ(model->records().size(), 1);
  ASSERT_TRUE(model->notice());
  EXPECT_EQ(model->notice()->text, MacTransfer::kHistoryNotSaved);
  EXPECT_FALSE(model->notice()->isError);
}

TEST_F(ActivityHistoryTest, AFailedWriteKeepsTheEntryAndSaysSoWithoutAnError) {
  // The support folder's place is taken by a plain file, so the folder cannot be made.
  writeText(bench.support(), "in the way");
  const auto model = bench.makeModel();
  model->setNotice(MacTransfer::Notice{QStringLiteral("Files sent."), false});

  model->addHistory(MacMethod::wireless, MacDirection::send, {QStringLiteral("a")}, {});

  EXPECT_EQ(model->records().size(), 1);
  ASSERT_TRUE(model->notice());
  EXPECT_EQ(model->notice()->text, MacTransfer::kHistoryNotSaved);
  EXPECT_FALSE(model->notice()->isError);
}

// The end of a send publishes its entry at once and writes the history on a worker: with a long
// receive among the entries, encoding and writing it held the GUI thread for a second.
TEST_F(ActivityHistoryTest, ASendsEntryShowsAtOnceAndReachesTheFileFromAWorker) {
  const auto model = bench.makeModel();

  auto held = sendUntilItsEntryShows(*model);

  ASSERT_EQ(model->records().size(), 1);
  EXPECT_EQ(model->records()[0].direction, QStringLiteral("Send"));
  EXPECT_EQ(model->records()[0].method, QStringLiteral("Cable"));
  EXPECT_EQ(model->records()[0].names, QStringList{QStringLiteral("note.txt")});
  ASSERT_EQ(model->packages().size(), 1);
  EXPECT_EQ(model->records()[0].files, QList<QUrl>{model->packages()[0].url});
  EXPECT_EQ(model->recordsModel()->rowCount(), 1);
  EXPECT_FALSE(fs::exists(bench.historyFile())) << "written on the GUI thread";
  EXPECT_TRUE(model->isBusy()) << "the send ended before its entry was saved";

  held->release();
  ASSERT_TRUE(testing::pumpUntil([&] { return !model->isBusy(); }));
  EXPECT_EQ(decodeRecords(readAll(bench.historyFile())), model->records());
  EXPECT_EQ(model->noticeText(), MacTransfer::kPackagesReady);
  ASSERT_TRUE(model->activeTransfer());
  EXPECT_EQ(model->activeTransfer()->outcome, MacActiveTransfer::Outcome::finished);
}

// A check's files taken in while the send's entry still waits for its worker: both lists wait
// for a worker together, and whichever is written last, the file ends up with the newer.
TEST_F(ActivityHistoryTest, ASendAndACheckQueuedCloseTogetherLeaveTheNewerListInTheFile) {
  const auto model = bench.makeModel();
  auto held = sendUntilItsEntryShows(*model);
  ASSERT_FALSE(fs::exists(bench.historyFile())) << "written on the GUI thread";
  bool taken = false;
  auto take =
      MacTransfer::takeReceived(
          model.get(), prepareReceived({received("a")}, model->receivedBase()), MacMethod::wireless)
          .then([&taken] { taken = true; });

  ASSERT_EQ(model->records().size(), 2);
  EXPECT_EQ(model->records()[0].direction, QStringLiteral("Receive"));
  EXPECT_EQ(model->records()[1].direction, QStringLiteral("Send"));
  held->release();
  ASSERT_TRUE(testing::pumpUntil([&] { return taken && !model->isBusy(); }));

  EXPECT_EQ(decodeRecords(readAll(bench.historyFile())), model->records());
  EXPECT_EQ(model->noticeText(), QStringLiteral("File ready to open."));
}

TEST_F(ActivityHistoryTest, AFailedWriteAfterASendKeepsTheEntryAndSaysSoWithoutAnError) {
  const auto model = bench.makeModel();
  model->waitForHistory();
  // A folder where the file must go: the history cannot be written in its place.
  fs::create_directories(bench.historyFile());

  auto held = sendUntilItsEntryShows(*model);
  EXPECT_EQ(model->noticeText(), MacTransfer::kPackagesReady) << "written on the GUI thread";
  held->release();
  ASSERT_TRUE(testing::pumpUntil([&] { return !model->isBusy(); }));

  EXPECT_EQ(model->records().size(), 1);
  ASSERT_TRUE(model->notice());
  EXPECT_EQ(model->notice()->text, MacTransfer::kHistoryNotSaved);
  EXPECT_FALSE(model->notice()->isError);
  ASSERT_TRUE(model->activeTransfer());
  EXPECT_EQ(model->activeTransfer()->outcome, MacActiveTransfer::Outcome::finished);
  EXPECT_TRUE(fs::is_directory(bench.historyFile()));
}

// Fault: the end of a check shows its notice and queues the history write on a worker, which a
// closing model did not wait for; a quit right then ended the process in the middle of the write
// and the file kept only the older entries.
TEST_F(ActivityHistoryTest, AnEntryShownRightBeforeTheModelClosesIsInTheFile) {
  // Most of a second to encode and write on a quiet machine.
  constexpr int kNamed = 300'000;
  writeText(bench.historyFile(), testing::longHistory(kNamed));
  controller::MacTransferSetup setup = bench.setup();
  // Far above what the write takes even under a sanitizer: this test is about waiting at all.
  setup.historySettleLimit = std::chrono::minutes(2);
  auto model = std::make_unique<MacTransfer>(nullptr, bench.makeEngine(), setup);
  model->waitForHistory();
  ASSERT_EQ(model->records().size(), 1);

  bool done = false;
  auto taking = startTakingIn(*model, "new.jpg", done);
  ASSERT_EQ(model->noticeText(), QStringLiteral("File ready to open."));
  model.reset();

  const QList<MacTransferRecord> saved = decodeRecords(readAll(bench.historyFile()));
  ASSERT_EQ(saved.size(), 2);
  EXPECT_EQ(saved[0].names, QStringList{QStringLiteral("new.jpg")});
  EXPECT_EQ(saved[0].direction, QStringLiteral("Receive"));
  EXPECT_EQ(saved[1].files.size(), kNamed);
  ASSERT_TRUE(testing::pumpUntil([&done] { return done; }));
}

// Fault guarded: Qt ends the process with exit() when the display goes away, as at some logouts,
// with the model still alive; the entry it showed must still reach the file. The exit happens in
// a child process running this test again, which finds the folder in the environment.
TEST_F(ActivityHistoryTest, AnEntryShownRightBeforeTheProcessExitsWithTheModelOpenIsInTheFile) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kFolder[] = "TINDREL_TEST_EXITING_SUPPORT";
  constexpr int kNamed = 100'000;
  const bool child = std::getenv(kFolder) != nullptr;
  if (!child) ::setenv(kFolder, bench.support().c_str(), 1);
  controller::MacTransferSetup setup = bench.setup();
  setup.support = std::getenv(kFolder);
  const fs::path file = setup.support / ActivityHistory::kFileName;
  if (!child) writeText(file, testing::longHistory(kNamed));

  EXPECT_EXIT(
      {
        // As the application's entry makes it.
        auto quit = std::make_shared<QuitDeadline>();
        quit->settleAtExit();
        controller::MacTransferSetup exiting = setup;
        exiting.quit = quit;
        auto model = std::make_unique<MacTransfer>(nullptr, bench.makeEngine(), exiting);
        bool done = false;
        auto taking = startTakingIn(*model, "new.jpg", done);
        std::exit(model->noticeText() == QStringLiteral("File ready to open.") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv(kFolder);
  GTEST_FLAG_SET(death_test_style, style);

  const QList<MacTransferRecord> saved = decodeRecords(readAll(file));
  ASSERT_EQ(saved.size(), 2);
  EXPECT_EQ(saved[0].names, QStringList{QStringLiteral("new.jpg")});
  EXPECT_EQ(saved[1].files.size(), kNamed);
}

// Fault guarded: a write that cannot end (a hung disk; here every worker is taken) must not hold
// a quit for ever. The model waits its limit, says so in the log, and goes.
TEST_F(ActivityHistoryTest, AWriteThatDoesNotEndHoldsTheClosingModelOnlyForItsLimit) {
  const testing::CapturedLog log;
  std::optional<PoolGate> gate;
  gate.emplace(enginePool());
  controller::MacTransferSetup setup = bench.setup();
  constexpr auto kLimit = std::chrono::milliseconds(300);
  setup.historySettleLimit = kLimit;
  auto model = std::make_unique<MacTransfer>(nullptr, bench.makeEngine(), setup);
  bool done = false;
  auto taking = startTakingIn(*model, "new.jpg", done);
  ASSERT_EQ(model->records().size(), 1);

  QElapsedTimer closing;
  closing.start();
  model.reset();
  const auto took = std::chrono::milliseconds(closing.elapsed());

  EXPECT_GE(took, kLimit);
  // Well under the application's own limit: the one given is the one kept.
  EXPECT_LT(took, std::chrono::milliseconds(ActivityHistory::kSettleLimit) / 2);
  EXPECT_TRUE(log.contains("still being saved when the model closed"));
  EXPECT_FALSE(fs::exists(bench.historyFile()));

  // Once a worker is free the write still lands.
  gate.reset();
  ASSERT_TRUE(testing::pumpUntil([&done] { return done; }));
  EXPECT_EQ(decodeRecords(readAll(bench.historyFile())).size(), 1);
}

// Fault: the copies' wait was counted from the end of the history's, so a quit with a hung
// history write and a stalled copy took both limits, one after the other.
TEST_F(ActivityHistoryTest, AHungWriteAndAStalledCopyShareTheQuitsOneDeadline) {
  const testing::CapturedLog log;
  // Long enough that two of them stand clear of one and the copies' stop limit on a loaded
  // machine; the quit does nothing heavy meanwhile.
  constexpr auto kLimit = std::chrono::milliseconds(2000);
  constexpr auto kStopLimit = std::chrono::milliseconds(200);
  controller::MacTransferSetup setup = bench.setup();
  setup.quit = std::make_shared<QuitDeadline>(kLimit, nullptr, kStopLimit);
  auto model = std::make_unique<MacTransfer>(nullptr, bench.makeEngine(), setup);
  model->waitForHistory();

  // A copy whose source stalls: it waits in its read on a worker.
  const fs::path folder = bench.dir.path() / "Saved";
  fs::create_directories(folder);
  testing::GatedSource gate(bench.dir.path() / "film");
  model->saveCopy(fileUrl(gate.path()), fileUrl(folder / "film.mkv"));
  const platform::Bytes part = testing::patternBytes(1 << 20, 5);
  ASSERT_TRUE(testing::pumpUntil(
      [&] { return testing::sizeOfFileStartingWith(folder, kTemporaryCopyPrefix) >= 0; }));
  gate.let(part);
  // A history write that hangs: every other worker is taken before it is queued.
  std::optional<HeldWorkers> held;
  held.emplace(enginePool());
  bool done = false;
  auto taking = startTakingIn(*model, "new.jpg", done);
  ASSERT_EQ(model->records().size(), 1);

  QElapsedTimer closing;
  closing.start();
  model.reset();
  const auto took = std::chrono::milliseconds(closing.elapsed());

  EXPECT_GE(took, kLimit);
  // One limit and the stop limit; each waiting its own would take two limits.
  EXPECT_LT(took, 2 * kLimit);
  EXPECT_TRUE(log.contains("still being saved when the model closed"));
  EXPECT_TRUE(testing::entryNames(folder).empty());

  gate.close();
  held.reset();
  ASSERT_TRUE(testing::pumpUntil([&done] { return done; }));
}

// Fault: a quit while a long history was still being read let go of the entries waiting for the
// read; a check or a send that ended meanwhile was never recorded.
TEST_F(ActivityHistoryTest, AnEntryWaitingForTheHistoryReadAsTheModelClosesIsInTheFile) {
  writeText(bench.historyFile(), "[" + entry(1) + "]");
  std::optional<HeldHistory> reading;
  reading.emplace(bench.historyFile(), readAll(bench.historyFile()));
  controller::MacTransferSetup setup = bench.setup();
  // Far above what reading one entry takes: this test is about waiting at all.
  setup.quit = std::make_shared<QuitDeadline>(std::chrono::minutes(2));
  auto model = std::make_unique<MacTransfer>(nullptr, bench.makeEngine(), setup);
  ASSERT_FALSE(model->historyIsRead());

  // A send and a check that ended before the history was read: their entries wait for the read.
  const fs::path file = bench.dir.path() / "pick" / "note.txt";
  writeText(file, "a short note");
  model->setSendCode(
      QString::fromStdString("TD1C." + formats::encodeBase64Url(platform::randomKey256())));
  model->setSelected({MacTransferFile::fromPath(file)});
  model->send(MacMethod::cable, nullptr);
  ASSERT_TRUE(testing::pumpUntil([&] { return model->entriesWaitingForHistory() == 1; }));
  bool taken = false;
  auto take = MacTransfer::takeReceived(
                  model.get(), prepareReceived({received("late.jpg")}, model->receivedBase()),
                  MacMethod::wireless)
                  .then([&taken] { taken = true; });
  EXPECT_EQ(model->entriesWaitingForHistory(), 2);
  EXPECT_TRUE(model->records().empty());
  // The read ends now, and the model closes before its loop could take the history in.
  reading.reset();
  model.reset();

  const QList<MacTransferRecord> saved = decodeRecords(readAll(bench.historyFile()));
  ASSERT_EQ(saved.size(), 3);
  QStringList newest = saved[0].names + saved[1].names;
  newest.sort();
  EXPECT_EQ(newest, (QStringList{QStringLiteral("late.jpg"), QStringLiteral("note.txt")}));
  EXPECT_EQ(saved[2].names, QStringList{QStringLiteral("n1")});
  ASSERT_TRUE(testing::pumpUntil([&taken] { return taken; }));
}

// The start's own steps wait for the read too, but record nothing of their own: a quit during a
// long read with only them waiting does not wait for it.
TEST_F(ActivityHistoryTest, AQuitDuringALongReadWithNoEntryWaitingDoesNotWaitForTheRead) {
  writeText(bench.historyFile(), "[" + entry(1) + "]");
  // Released by the test only after the model closed (or, failing, by itself after a while).
  HeldHistory reading(bench.historyFile(), readAll(bench.historyFile()));
  controller::MacTransferSetup setup = bench.setup();
  setup.quit = std::make_shared<QuitDeadline>(std::chrono::minutes(2));
  auto model = std::make_unique<MacTransfer>(nullptr, bench.makeEngine(), setup);
  bool loaded = false;
  auto load = model->load().then([&loaded] { loaded = true; });
  QElapsedTimer closing;
  closing.start();
  model.reset();
  // Far below the held read's own release.
  EXPECT_LT(std::chrono::milliseconds(closing.elapsed()), std::chrono::seconds(5));
  ASSERT_TRUE(testing::pumpUntil([&loaded] { return loaded; }));
}

TEST_F(ActivityHistoryTest, AWriteThatFailsAsTheModelClosesIsLogged) {
  const testing::CapturedLog log;
  // The support folder's place is taken by a plain file, so the folder cannot be made.
  writeText(bench.support(), "in the way");
  auto model = bench.makeModel();
  bool done = false;
  auto taking = startTakingIn(*model, "new.jpg", done);

  model.reset();

  EXPECT_TRUE(log.contains("history: the support folder cannot be created"));
  EXPECT_TRUE(log.contains("history: the newest entries could not be saved"));
  ASSERT_TRUE(testing::pumpUntil([&done] { return done; }));
}

TEST_F(ActivityHistoryTest, SettlingWaitsForTheNewestListNumberedOnly) {
  ActivityHistory history(bench.historyFile(), bench.clock);
  constexpr auto kNoWait = std::chrono::milliseconds(0);
  // Nothing numbered: nothing to wait for.
  EXPECT_EQ(history.settle(kNoWait), ActivityHistory::Settled::written);

  MacTransferRecord record;
  record.id = QUuid::createUuid();
  const auto older = history.nextWrite();
  const auto newer = history.nextWrite();
  ASSERT_TRUE(history.write({record}, older));
  // A list numbered and not yet written: the wait ends at its limit.
  EXPECT_EQ(history.settle(std::chrono::milliseconds(50)), ActivityHistory::Settled::unfinished);
  ASSERT_TRUE(history.write({record, record}, newer));
  EXPECT_EQ(history.settle(kNoWait), ActivityHistory::Settled::written);

  // The newest write failed: so says the settling, and a skipped older one changes nothing.
  const auto skipped = history.nextWrite();
  const auto failing = history.nextWrite();
  fs::remove_all(bench.support());
  writeText(bench.support(), "in the way");
  EXPECT_FALSE(history.write({record}, failing));
  // Changed: this said saved, though nothing of it reached the disk.
  EXPECT_FALSE(history.write({record}, skipped));
  EXPECT_EQ(history.settle(kNoWait), ActivityHistory::Settled::failed);
}

// Fault: a write skipped because a newer list was written first said it was saved even when that
// newer write failed; a check lets go of the files it opened on that answer, so its entry could
// end up nowhere on disk and its files listed nowhere.
TEST_F(ActivityHistoryTest, ASkippedWriteCountsAsSavedOnlyWhenTheNewerListOnDiskHoldsItsEntry) {
  const auto make = [](const char* name) {
    MacTransferRecord record;
    record.id = QUuid::createUuid();
    record.method = QStringLiteral("Wireless");
    record.direction = QStringLiteral("Receive");
    record.names = {QString::fromLatin1(name)};
    return record;
  };
  const MacTransferRecord older = make("older");
  const MacTransferRecord newer = make("newer");
  const MacTransferRecord other = make("other");
  struct Case {
    const char* name;
    QList<MacTransferRecord> newerList;
    bool newerFails;
    bool skippedSaved;
  };
  const Case cases[] = {
      {"the newer list holds it and is on disk", {newer, older}, false, true},
      {"the newer list holds it but failed", {newer, older}, true, false},
      {"the newer list on disk does not hold it", {newer, other}, false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(bench.support());
    ActivityHistory history(bench.historyFile(), bench.clock);
    const auto olderPlace = history.nextWrite();
    const auto newerPlace = history.nextWrite();
    if (test.newerFails) writeText(bench.support(), "in the way");
    EXPECT_EQ(history.write(test.newerList, newerPlace), !test.newerFails);
    EXPECT_EQ(history.write({older}, olderPlace), test.skippedSaved);
    if (!test.newerFails) {
      EXPECT_EQ(decodeRecords(readAll(bench.historyFile())), test.newerList);
    }
  }
}

// Fault: the history was written at any size but read only up to 64 MiB; a long-used history
// (about 390,000 received files at the paths a restore makes) showed empty at the next start, and
// the next entry moved the whole file aside. What the model writes reads back whole.
TEST_F(ActivityHistoryTest, AHistoryTheModelWroteBeyondSixtyFourMebibytesReadsBackWhole) {
  // Long names, as cameras and phones give them, keep the count and the test's time down.
  constexpr int kNamed = 150'000;
  const QString folder = QString::fromStdString((bench.support() / "received").string());
  QStringList names;
  QList<QUrl> files;
  names.reserve(kNamed);
  files.reserve(kNamed);
  for (int i = 0; i < kNamed; ++i) {
    const QString name =
        QStringLiteral(
            "Summer holiday by the lake, the whole family on the jetty in the evening "
            "light with the boat behind them and the dog in the water, picture %1.jpeg")
            .arg(i);
    names.push_back(name);
    files.push_back(QUrl::fromLocalFile(
        folder +
        QStringLiteral("/.tindrel-00000000-0000-4000-8000-%1/").arg(i, 12, 10, QChar('0')) + name));
  }
  {
    const auto model = modelOver("[" + entry(1) + "]");
    model->addHistory(MacMethod::wireless, MacDirection::receive, names, files);
    ASSERT_FALSE(model->notice());
  }
  ASSERT_GT(fs::file_size(bench.historyFile()), std::uintmax_t(64) << 20);

  const auto next = bench.makeModel();
  ASSERT_TRUE(testing::pumpUntil([&] { return next->historyIsRead(); }, std::chrono::minutes(2)));
  ASSERT_EQ(next->records().size(), 2);
  EXPECT_EQ(next->records()[0].names, names);
  EXPECT_EQ(next->records()[0].files, files);
  EXPECT_EQ(next->records()[1].names, QStringList{QStringLiteral("n1")});
  EXPECT_TRUE(setAsideFiles().empty());
}

// Fault: the history was read on the GUI thread while the model was built, which held the start
// for seconds with a long one. Now the model is built at once and the history arrives with its
// change signals; what a send or a check produces meanwhile waits for it, so nothing is merged
// against an empty history or written over the file before it is read.
TEST_F(ActivityHistoryTest, TheHistoryArrivesFromAWorkerAndWhatEndsBeforeItWaitsForIt) {
  writeText(bench.historyFile(),
            R"([{"id":"00000000-0000-4000-8000-000000000007","date":780000000,"method":"Wireless",)"
            R"("direction":"Receive","names":["a"],"files":["file:///received/a"]}])");
  std::optional<HeldHistory> reading;
  reading.emplace(bench.historyFile(), readAll(bench.historyFile()));
  const auto model = bench.makeModel();
  EXPECT_TRUE(model->records().empty()) << "read while the model was built";
  EXPECT_FALSE(model->historyIsRead());
  int resets = 0;
  QObject::connect(model->recordsModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  int counts = 0;
  QObject::connect(model->recordsModel(), &TransferRecordListModel::countChanged,
                   [&] { ++counts; });

  // A check that restored "a" again and "b", ended before the history is read.
  bool taken = false;
  auto take =
      MacTransfer::takeReceived(
          model.get(), prepareReceived({received("a"), received("b")}, model->receivedBase()),
          MacMethod::wireless)
          .then([&taken] { taken = true; });
  // And a send, waited for until the engine has written its package.
  const fs::path file = bench.dir.path() / "pick" / "note.txt";
  writeText(file, "a short note");
  model->setSendCode(
      QString::fromStdString("TD1C." + formats::encodeBase64Url(platform::randomKey256())));
  model->setSelected({MacTransferFile::fromPath(file)});
  model->send(MacMethod::cable, nullptr);
  const fs::path cable = bench.support() / "usb-packages";
  ASSERT_TRUE(testing::pumpUntil([&] {
    std::error_code error;
    return fs::is_directory(cable, error) && !fs::is_empty(cable, error);
  }));
  EXPECT_TRUE(model->records().empty());
  EXPECT_FALSE(taken);
  EXPECT_TRUE(fs::is_fifo(bench.historyFile())) << "written before the history was read";

  reading.reset();
  ASSERT_TRUE(testing::pumpUntil([&] { return taken && !model->isBusy(); }));
  EXPECT_TRUE(model->historyIsRead());
  EXPECT_GE(resets, 1);
  EXPECT_GE(counts, 1);
  ASSERT_EQ(model->records().size(), 3);
  // Whichever ended first, both entries stand before the one read, and "a" is not recorded twice.
  QStringList newest;
  for (int i = 0; i < 2; ++i) newest += model->records()[i].names;
  newest.sort();
  EXPECT_EQ(newest, (QStringList{QStringLiteral("b"), QStringLiteral("note.txt")}));
  EXPECT_EQ(model->records()[2].names, QStringList{QStringLiteral("a")});
  EXPECT_EQ(decodeRecords(readAll(bench.historyFile())), model->records());
}

// Fault: a hung write held a quit for the model's wait and then again for the exit hook's, and
// logged twice. The second wait for the same list ends when the first one did.
TEST_F(ActivityHistoryTest, ASecondWaitForTheSameHungWriteAddsNothingAndIsNotLoggedAgain) {
  const testing::CapturedLog log;
  ActivityHistory history(bench.historyFile(), bench.clock);
  history.nextWrite();
  constexpr auto kLimit = std::chrono::milliseconds(200);

  QElapsedTimer waited;
  waited.start();
  EXPECT_EQ(history.settleAndReport(kLimit, "when the model closed"),
            ActivityHistory::Settled::unfinished);
  EXPECT_GE(std::chrono::milliseconds(waited.elapsed()), kLimit);
  waited.restart();
  EXPECT_EQ(history.settleAndReport(std::chrono::seconds(30), "when the process ended"),
            ActivityHistory::Settled::unfinished);
  EXPECT_LT(std::chrono::milliseconds(waited.elapsed()), std::chrono::seconds(15));
  EXPECT_TRUE(log.contains("still being saved when the model closed"));
  EXPECT_FALSE(log.contains("when the process ended"));

  // A list numbered later is waited for anew.
  history.nextWrite();
  EXPECT_EQ(history.settleAndReport(kLimit, "at the end"), ActivityHistory::Settled::unfinished);
  EXPECT_TRUE(log.contains("still being saved at the end"));
}

}  // namespace
}  // namespace tindrel::controller
