// The operation runner driven by scripted work: no engine call, only the work's own waits, posts
// and throws.
#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QFuture>
#include <QMetaObject>
#include <QPromise>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller/ControllerTestSupport.h"
#include "controller/MacTransfer.h"
#include "controller/UserText.h"
#include "formats/Cancellation.h"
#include "formats/TransferError.h"

namespace tindrel::controller {
namespace {

using formats::TindrelTransferFileProgress;
using formats::TindrelTransferProgress;
using formats::TransferError;
using testing::pumpUntil;
using Outcome = MacActiveTransfer::Outcome;

// A point the scripted work waits at until the test opens it.
class Gate {
 public:
  // The promise is started before its future is handed out, and each caller of future() gets a
  // copy that shares this one state. A wait begun after open() finds the future finished already
  // and goes straight on.
  Gate() {
    promise_.start();
    future_ = promise_.future();
  }
  QFuture<void> future() const { return future_; }
  // Repeated calls do nothing, since the first one sets the flag. The waiting work does not resume
  // inside this call: QCoro learns of the end through a future watcher, which needs the event
  // loop, so a test pumps after opening.
  void open() {
    if (!opened_) promise_.finish();
    opened_ = true;
  }

 private:
  QPromise<void> promise_;
  QFuture<void> future_;
  bool opened_ = false;
};

// The entries are numbered from 0, so two files are f0 and f1. With zero files the list stays
// empty, which is what the held-back tests need for a snapshot that lists nothing.
TindrelTransferProgress snapshot(const std::string& phase, int files) {
  TindrelTransferProgress progress{phase, {}};
  for (int i = 0; i < files; ++i)
    progress.files.push_back(TindrelTransferFileProgress{
        i, "f" + std::to_string(i), "Queued", 0, 10, false, {}, {}, {}});
  return progress;
}

// The model with the two wireless entry points of the pending work recorded instead of run.
class ObservedTransfer : public MacTransfer {
 public:
  using MacTransfer::MacTransfer;

  // The call is recorded before the hook runs, so a hook that starts an operation of its own
  // cannot hide that the check was asked for.
  void checkForFiles(bool quiet) override {
    calls.push_back(quiet ? "quiet check" : "check");
    if (onCheck) onCheck();
  }
  // Writes the flags that are set as words: on and force without remember become "receive on
  // force". Nothing is switched, so the call leaves no other trace than its text.
  void setWirelessReceive(bool on, bool force, bool remember) override {
    calls.push_back(std::string("receive ") + (on ? "on" : "off") + (force ? " force" : "") +
                    (remember ? " remember" : ""));
  }
  void makeDue(bool check, bool renew) {
    pendingWirelessCheck_ = check;
    renewWirelessCode_ = renew;
  }
  void markRestoreFailed(bool failed) { setWirelessRestoreFailed(failed); }

  std::vector<std::string> calls;
  std::function<void()> onCheck;
};

class OperationRunnerTest : public ::testing::Test {
 protected:
  // Work that waits at `gate`, then does `after` with its context.
  static MacTransfer::OperationWork waitingWork(
      std::shared_ptr<Gate> gate, std::function<void(const OperationContext&)> after = {},
      std::shared_ptr<std::optional<OperationContext>> keep = nullptr) {
    // A lambda's captures live in the closure and not in the coroutine's frame. The closure must
    // therefore outlive the wait, because `after` is read once the gate has opened.
    return [gate, after, keep](OperationContext context) -> QCoro::Task<void> {
      // The copy appears only when the work has begun, so tests pump until it has a value. It
      // stays usable past the end of the work, which the test of late posts relies on.
      if (keep) *keep = context;
      QFuture<void> opened = gate->future();
      co_await opened;
      if (after) after(context);
    };
  }

  // Everything queued to the model before this call has been delivered once it returns, so a
  // publication that should have been dropped would have shown by then.
  void drainQueue() {
    bool reached = false;
    // Qt delivers events of equal priority to one receiver in the order they were posted, so once
    // this marker has run, whatever was queued to the model earlier has run too.
    QMetaObject::invokeMethod(
        model.get(), [&reached] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(pumpUntil([&] { return reached; }));
  }

  void waitUntilIdle() {
    ASSERT_TRUE(pumpUntil([&] { return !model->isBusy(); }));
  }

  MacActiveTransfer sendTransfer() {
    return MacActiveTransfer::make(MacMethod::wireless, MacDirection::send, {}, bench.clock.now());
  }

  testing::ModelBench bench;
  std::unique_ptr<ObservedTransfer> model = bench.makeModel<ObservedTransfer>();
};

// The gate stays shut through the second start, so that start surely meets a busy model. It must
// leave no trace: progress text, transfer and notice are compared with what stood before it.
TEST_F(OperationRunnerTest, ASecondStartWhileOneRunsIsDropped) {
  auto gate = std::make_shared<Gate>();
  model->setNotice(MacTransfer::Notice{QStringLiteral("earlier"), false});
  model->startOperation(QStringLiteral("First…"), sendTransfer(), false, false, waitingWork(gate));
  ASSERT_TRUE(model->isBusy());
  EXPECT_FALSE(model->notice());
  const auto shown = model->activeTransfer();

  bool secondRan = false;
  // Set anew because the first start cleared the other one; a second start that cleared the notice
  // before finding the model busy would lose it.
  model->setNotice(MacTransfer::Notice{QStringLiteral("kept"), false});
  model->startOperation(QStringLiteral("Second…"), sendTransfer(), false, false,
                        [&secondRan](OperationContext) -> QCoro::Task<void> {
                          secondRan = true;
                          co_return;
                        });
  EXPECT_EQ(model->progress(), QStringLiteral("First…"));
  EXPECT_EQ(model->activeTransfer(), shown);
  EXPECT_EQ(model->noticeText(), QStringLiteral("kept"));

  gate->open();
  waitUntilIdle();
  EXPECT_FALSE(secondRan);
  EXPECT_EQ(model->activeTransfer()->outcome, Outcome::finished);
  EXPECT_EQ(model->progress(), std::nullopt);
}

// Each row lets the work wait, asks for a stop or not, then opens the gate and compares what the
// end leaves behind. The rows share one model, so a later row also relies on the one before having
// left it idle and on its own start clearing the old notice.
TEST_F(OperationRunnerTest, TheEndOfTheWorkDecidesOutcomeAndNotice) {
  struct Case {
    const char* name;
    bool stop;
    std::function<void(const OperationContext&)> after;
    std::optional<MacTransfer::Notice> notice;
    Outcome outcome;
  };
  const Case cases[] = {
      {"returns", false, {}, std::nullopt, Outcome::finished},
      {"fails", false,
       [](const OperationContext&) { throw TransferError::message("The relay refused."); },
       MacTransfer::Notice{QStringLiteral("The relay refused."), true}, Outcome::failed},
      {"stopped, ends by the stop token", true,
       [](const OperationContext& context) { formats::throwIfCancelled(context.stopToken()); },
       MacTransfer::Notice{kStoppedText, false}, Outcome::stopped},
      // However the work fails after a stop, the stop is what the user sees.
      {"stopped, throws something else", true,
       [](const OperationContext&) { throw TransferError::message("socket closed"); },
       MacTransfer::Notice{kStoppedText, false}, Outcome::stopped},
      {"cancelled without a stop request", false,
       [](const OperationContext&) { throw formats::CancellationError(); },
       MacTransfer::Notice{kStoppedText, false}, Outcome::stopped},
      // Only a throw looks at the stop: work that completes anyway has finished.
      {"stopped, completes anyway", true, {}, std::nullopt, Outcome::finished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    const MacActiveTransfer transfer = sendTransfer();
    model->startOperation(QStringLiteral("Working…"), transfer, false, false,
                          waitingWork(gate, c.after));
    // The stop comes while the gate is still shut, so the work cannot have ended before it.
    if (c.stop) {
      model->stopOperation();
      EXPECT_TRUE(model->stopping());
    }
    gate->open();
    waitUntilIdle();
    EXPECT_EQ(model->notice(), c.notice);
    ASSERT_TRUE(model->activeTransfer());
    EXPECT_EQ(model->activeTransfer()->id, transfer.id);
    EXPECT_EQ(model->activeTransfer()->outcome, c.outcome);
    EXPECT_FALSE(model->stopping());
    EXPECT_EQ(model->progress(), std::nullopt);
  }
}

// A coroutine of its own, so that the future is a parameter kept in its frame. The step that
// returns it is a plain lambda, and the wait does not depend on how long that lambda's captures
// live.
QCoro::Task<void> waitFor(QFuture<void> opened) { co_await opened; }

// What a work leaves for after its failure is shown (a refusal put to rest) runs only once the
// failure's own text is the notice, never after a stop, and before anything else can start.
TEST_F(OperationRunnerTest, AStepAfterTheFailureIsShownRunsOnlyThenAndBeforeTheNextStart) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "failed");
    auto gate = std::make_shared<Gate>();
    auto stepGate = std::make_shared<Gate>();
    auto ran = std::make_shared<int>(0);
    auto failingWork = waitingWork(gate, [stepGate, ran](const OperationContext& context) {
      // The step is registered while the work still runs, and in both rows, so only the way the
      // work ends decides whether it is called.
      context.afterFailureShown([stepGate, ran] {
        ++*ran;
        return waitFor(stepGate->future());
      });
      throw TransferError::invalidPackage();
    });
    model->startOperation(QStringLiteral("Working…"), sendTransfer(), false, false,
                          std::move(failingWork));
    if (stop) model->stopOperation();
    gate->open();
    if (stop) {
      // The step's gate stays shut in this row. Had the step been started and waited for, the
      // model would stay busy and this wait would fail.
      waitUntilIdle();
      EXPECT_EQ(*ran, 0);
      EXPECT_EQ(model->noticeText(), kStoppedText);
      continue;
    }
    // The count rises as the step begins, and the step then stays at its gate. The notice read
    // next is thus the one already shown while the step runs, and the model is still busy.
    ASSERT_TRUE(pumpUntil([&] { return *ran == 1; }));
    EXPECT_EQ(model->noticeText(),
              QString::fromStdString(TransferError::invalidPackage().errorDescription()));
    EXPECT_TRUE(model->isBusy());
    bool started = false;
    model->startOperation(QStringLiteral("Next…"), std::nullopt, false, false,
                          [&started](OperationContext) -> QCoro::Task<void> {
                            started = true;
                            co_return;
                          });
    // Gives a start that was put off rather than dropped its chance to run before the flag is
    // read.
    drainQueue();
    EXPECT_FALSE(started) << "an operation started before the step had finished";
    stepGate->open();
    waitUntilIdle();
    EXPECT_EQ(*ran, 1);
    EXPECT_EQ(model->activeTransfer()->outcome, Outcome::failed);
  }
}

TEST_F(OperationRunnerTest, ProgressReachesTheScreenUntilAStopAndNeverAfterTheEnd) {
  auto gate = std::make_shared<Gate>();
  auto kept = std::make_shared<std::optional<OperationContext>>();
  model->startOperation(QStringLiteral("Preparing…"), sendTransfer(), false, false,
                        waitingWork(gate, {}, kept));
  ASSERT_TRUE(pumpUntil([&] { return kept->has_value(); }));

  (*kept)->postProgressText(QStringLiteral("Sending file 1 of 2"));
  (*kept)->postTransferProgress(snapshot("Sending", 2));
  ASSERT_TRUE(pumpUntil([&] { return model->hasTransferProgress(); }));
  EXPECT_EQ(model->progress(), QStringLiteral("Sending file 1 of 2"));

  model->stopOperation();
  (*kept)->postProgressText(QStringLiteral("Sending file 2 of 2"));
  (*kept)->postTransferProgress(snapshot("After the stop", 2));
  // Without this the two checks below could pass merely because the posts had not been delivered
  // yet.
  drainQueue();
  EXPECT_EQ(model->progress(), QStringLiteral("Sending file 1 of 2"));
  EXPECT_EQ(model->transferPhase(), QStringLiteral("Sending"));

  gate->open();
  waitUntilIdle();
  // The end shows the last snapshot the work reported, one stored after the stop too.
  EXPECT_EQ(model->activeTransfer()->outcome, Outcome::finished);
  EXPECT_EQ(model->transferPhase(), QStringLiteral("After the stop"));

  // Callbacks kept by a worker past the end of their operation change nothing.
  const auto before = model->transferProgress();
  (*kept)->postProgressText(QStringLiteral("late"));
  (*kept)->postTransferProgress(snapshot("late", 3));
  drainQueue();
  EXPECT_EQ(model->progress(), std::nullopt);
  EXPECT_EQ(model->transferProgress(), before);
}

// A check over 500,000 files held the GUI thread 0.6 s per snapshot: each was copied under the
// channel's lock, compared entry by entry and copied again at the end. The list the worker
// reported is now the very one on screen, from the first publication to the end.
TEST_F(OperationRunnerTest, TheScreenHoldsTheWorkersSnapshotItselfNotACopy) {
  auto gate = std::make_shared<Gate>();
  auto kept = std::make_shared<std::optional<OperationContext>>();
  model->startOperation(QStringLiteral("Checking…"), sendTransfer(), false, false,
                        waitingWork(gate, {}, kept));
  ASSERT_TRUE(pumpUntil([&] { return kept->has_value(); }));

  TindrelTransferProgress reported = snapshot("Downloading", 3);
  // Moving a vector hands over its buffer, so the address of the first entry survives each move
  // and changes with a copy. Comparing addresses therefore proves what comparing values could not.
  const TindrelTransferFileProgress* const entries = reported.files.data();
  (*kept)->postTransferProgress(std::move(reported));
  ASSERT_TRUE(pumpUntil([&] { return model->hasTransferProgress(); }));
  EXPECT_EQ(model->transferProgress()->files.data(), entries);

  // Counted from here on, after the first publication, so that only one made by the end could
  // raise it.
  int publications = 0;
  QObject::connect(model.get(), &MacTransfer::transferProgressChanged,
                   [&publications] { ++publications; });
  gate->open();
  waitUntilIdle();
  EXPECT_EQ(model->activeTransfer()->outcome, Outcome::finished);
  EXPECT_EQ(model->transferProgress()->files.data(), entries);
  // The end shows the snapshot already on screen, so it announces no new one.
  EXPECT_EQ(publications, 0);
}

// The work never suspends, so nothing waits for its posts to be delivered before it ends. Draining
// after the end gives late deliveries their chance to bring the progress text back.
TEST_F(OperationRunnerTest, PostsQueuedJustBeforeTheEndAreDroppedAfterIt) {
  model->startOperation(QStringLiteral("Quick…"), sendTransfer(), false, false,
                        [](OperationContext context) -> QCoro::Task<void> {
                          context.postProgressText(QStringLiteral("from the work"));
                          context.postTransferProgress(snapshot("from the work", 1));
                          co_return;
                        });
  waitUntilIdle();
  drainQueue();
  EXPECT_EQ(model->progress(), std::nullopt);
  // The end itself shows the last snapshot with the outcome.
  EXPECT_EQ(model->transferPhase(), QStringLiteral("from the work"));
  EXPECT_EQ(model->activeTransfer()->outcome, Outcome::finished);
}

TEST_F(OperationRunnerTest, AHeldBackTransferAppearsAtTheFirstSnapshotThatListsFiles) {
  auto gate = std::make_shared<Gate>();
  auto kept = std::make_shared<std::optional<OperationContext>>();
  const MacActiveTransfer check =
      MacActiveTransfer::make(MacMethod::wireless, MacDirection::receive, {}, bench.clock.now());
  // The third argument, true here, holds the transfer back: the operation runs, but no active
  // transfer is shown until a snapshot names a file.
  model->startOperation(MacTransfer::kCheckingForFiles, check, true, false,
                        waitingWork(gate, {}, kept));
  EXPECT_FALSE(model->activeTransfer());
  ASSERT_TRUE(pumpUntil([&] { return kept->has_value(); }));

  (*kept)->postTransferProgress(snapshot("Checking", 0));
  drainQueue();
  EXPECT_FALSE(model->activeTransfer());
  EXPECT_FALSE(model->hasTransferProgress());

  (*kept)->postTransferProgress(snapshot("Downloading", 1));
  ASSERT_TRUE(pumpUntil([&] { return model->hasActiveTransfer(); }));
  EXPECT_EQ(model->activeTransfer()->id, check.id);
  EXPECT_EQ(model->activeTransfer()->outcome, std::nullopt);
  EXPECT_EQ(model->transferPhase(), QStringLiteral("Downloading"));

  gate->open();
  waitUntilIdle();
  EXPECT_EQ(model->activeTransfer()->outcome, Outcome::finished);
}

TEST_F(OperationRunnerTest, AHeldBackCheckThatFindsNothingNeverShowsTheTransfer) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    model->finishTransfer();
    model->startOperation(
        MacTransfer::kCheckingForFiles,
        MacActiveTransfer::make(MacMethod::wireless, MacDirection::receive, {}, bench.clock.now()),
        true, false, [fails](OperationContext context) -> QCoro::Task<void> {
          context.postTransferProgress(snapshot("Checking", 0));
          if (fails) throw TransferError::message("The relay refused.");
          co_return;
        });
    waitUntilIdle();
    drainQueue();
    EXPECT_FALSE(model->activeTransfer());
    EXPECT_FALSE(model->hasTransferProgress());
    EXPECT_EQ(model->noticeIsError(), fails);
  }
}

TEST_F(OperationRunnerTest, WorkWithoutATransferLeavesTheShownOneAndDoneClearsItOnlyWhenIdle) {
  model->startOperation(QStringLiteral("Sending…"), sendTransfer(), false, false,
                        [](OperationContext) -> QCoro::Task<void> { co_return; });
  waitUntilIdle();
  // Kept as a value to compare with later: the second operation, which has no transfer, must leave
  // the shown one equal to this throughout.
  const auto finished = model->activeTransfer();
  ASSERT_TRUE(finished);

  auto gate = std::make_shared<Gate>();
  auto kept = std::make_shared<std::optional<OperationContext>>();
  model->startOperation(QStringLiteral("Creating pairing code…"), std::nullopt, false, false,
                        waitingWork(gate, {}, kept));
  ASSERT_TRUE(pumpUntil([&] { return kept->has_value(); }));
  // Without a transfer of its own an operation publishes no snapshot.
  (*kept)->postTransferProgress(snapshot("Creating", 1));
  // The gate is still shut, so the model is busy and this call must not clear the transfer; the
  // same call after the end does.
  model->finishTransfer();
  drainQueue();
  EXPECT_EQ(model->activeTransfer(), finished);
  EXPECT_FALSE(model->hasTransferProgress());

  gate->open();
  waitUntilIdle();
  EXPECT_EQ(model->activeTransfer(), finished);
  model->finishTransfer();
  EXPECT_FALSE(model->activeTransfer());
  EXPECT_FALSE(model->hasTransferProgress());
}

// Both pieces of work become due during a send and are taken up as operations end: the end of the
// send starts the check, and the end of the check starts the renewal.
TEST_F(OperationRunnerTest, PendingWirelessWorkRunsTheCheckFirstAndTheRenewalAfterIt) {
  auto sendGate = std::make_shared<Gate>();
  model->startOperation(QStringLiteral("Sending…"), sendTransfer(), false, false,
                        waitingWork(sendGate));
  model->makeDue(true, true);
  // Asked while the send is running, this calls nothing and keeps both marks for later.
  model->runPendingWirelessWork();
  EXPECT_TRUE(model->calls.empty());

  // The quiet check is itself an operation; the renewal waits for its end.
  auto checkGate = std::make_shared<Gate>();
  // The override itself starts no operation, so without this hook the model would be idle after
  // the check and the renewal would have nothing to wait for.
  model->onCheck = [&] {
    model->startOperation(MacTransfer::kCheckingForFiles, std::nullopt, true, true,
                          waitingWork(checkGate));
  };
  sendGate->open();
  ASSERT_TRUE(pumpUntil([&] { return !model->calls.empty(); }));
  EXPECT_EQ(model->calls, std::vector<std::string>{"quiet check"});
  EXPECT_TRUE(model->isBusy());

  model->onCheck = nullptr;
  checkGate->open();
  waitUntilIdle();
  EXPECT_EQ(model->calls, (std::vector<std::string>{"quiet check", "receive on force"}));

  // After a failed check the renewal stays due until the failure clears.
  model->calls.clear();
  model->markRestoreFailed(true);
  // Only the renewal is due here, so an empty list of calls shows that the failed restore alone
  // holds it back.
  model->makeDue(false, true);
  model->runPendingWirelessWork();
  EXPECT_TRUE(model->calls.empty());
  model->markRestoreFailed(false);
  model->runPendingWirelessWork();
  EXPECT_EQ(model->calls, std::vector<std::string>{"receive on force"});
  // The run before used up the mark, so asking again adds no second call.
  model->runPendingWirelessWork();
  EXPECT_EQ(model->calls.size(), 1u);
}

TEST_F(OperationRunnerTest, AWorkerHammeringTheSnapshotCallbackEndsWithTheNewestOnScreen) {
  auto gate = std::make_shared<Gate>();
  auto kept = std::make_shared<std::optional<OperationContext>>();
  model->startOperation(QStringLiteral("Sending…"), sendTransfer(), false, false,
                        waitingWork(gate, {}, kept));
  ASSERT_TRUE(pumpUntil([&] { return kept->has_value(); }));
  const OperationContext context = **kept;

  int publications = 0;
  QObject::connect(model.get(), &MacTransfer::transferProgressChanged,
                   [&publications] { ++publications; });
  constexpr int kPosts = 20000;
  std::atomic<bool> done{false};
  std::thread worker([context, &done] {
    const auto progress = context.progressCallback();
    const auto status = context.statusCallback();
    const std::vector<TindrelTransferFileProgress> files = snapshot("", 2).files;
    for (int i = 1; i <= kPosts; ++i) {
      progress("Sending " + std::to_string(i), files);
      status("file " + std::to_string(i));
    }
    done = true;
  });
  // The result is kept and not asserted at once, because a failed ASSERT would leave the test with
  // the thread still joinable, and destroying such a thread ends the process. The awaited number
  // 20000 is kPosts, the last value of the loop.
  const bool newest = pumpUntil([&] {
    return done && model->transferPhase() == QStringLiteral("Sending 20000") &&
           model->progress() == QStringLiteral("file 20000");
  });
  worker.join();
  EXPECT_TRUE(newest);
  // Several posts may be merged into one publication, so the count is bounded and not exact: at
  // least 1, at most 20000.
  EXPECT_GE(publications, 1);
  EXPECT_LE(publications, kPosts);

  gate->open();
  waitUntilIdle();
  EXPECT_EQ(model->transferPhase(), QStringLiteral("Sending 20000"));
}

}  // namespace
}  // namespace tindrel::controller
