/*
 * Drives reserve(), which books bytes with the service under a new transfer id and keeps a receipt
 * on disk until the outcome is settled. Without a secret or the rollout flag it asks for the
 * status first. It then saves the receipt, and only after that sends the reservation. A definite
 * refusal removes the receipt again, while success or a missing answer keeps it for a later
 * settlement pass. The result is an id, an empty value when no allowance applies, or an exception,
 * and the tests check each against the state, the flag and the file.
 */
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "formats/Cancellation.h"
#include "platform/Log.h"

namespace tindrel::account::testing {
namespace {

using ReservationTest = StoreTest;

TEST_F(ReservationTest, OnAFreshInstallationAsksForTheStatusFirstThenReservesAlone) {
  store->setSecret(kSecret);
  // Answers are used in order: 500 for the status, then 400 for the reservation, which is the
  // balance left showing.
  service.reply(allowanceWith(500));
  service.reply(allowanceWith(400));
  auto first = run(store->reserve(0));
  ASSERT_FALSE(first->error);
  // Two optionals are nested: the outer one is set when reserve() did not throw, the inner one
  // when an allowance applies and there is an id.
  ASSERT_TRUE(first->value && *first->value);
  const QString id = **first->value;
  EXPECT_EQ(service.actions(), (std::vector<QString>{"status", "reserve"}));
  EXPECT_EQ(service.calls()[0].request, MacAllowanceRequest{.deviceSecret = QString(kSecret)});
  // Zero bytes still book one; a reservation never says whether anything completed.
  EXPECT_EQ(service.calls()[1].request,
            (MacAllowanceRequest{.deviceSecret = QString(kSecret), .transferId = id, .bytes = 1}));
  EXPECT_EQ(store->state(), State::available(allowanceWith(400)));
  EXPECT_TRUE(store->rolloutFlag());

  // The receipt is on disk, not completed, owned by the secret's digest.
  const auto receipts = fileReceipts();
  ASSERT_EQ(receipts.size(), 1U);
  EXPECT_EQ(receipts[0].id, id);
  EXPECT_EQ(receipts[0].owner, ownerText(kSecret));
  EXPECT_EQ(receipts[0].created, clock.now());
  EXPECT_FALSE(receipts[0].completed);
  EXPECT_FALSE(fileBytes().contains(kSecret));

  service.reply(allowanceWith(300));
  // The first status raised the flag, so this reservation skips the status. Its receipt joins the
  // earlier one, because neither transfer has been finished.
  auto second = run(store->reserve(12345));
  EXPECT_EQ(service.actions(), (std::vector<QString>{"status", "reserve", "reserve"}));
  EXPECT_EQ(service.calls()[2].request.bytes, 12345);
  EXPECT_NE(**second->value, id);
  EXPECT_EQ(fileReceipts().size(), 2U);
}

TEST_F(ReservationTest, WithoutASecretAsksTheStatusAndRequiresALink) {
  // Both rounds use one store and the clock stands still, so the second round shows that the
  // status asked by reserve() ignores the spacing of ordinary refreshes.
  for (const bool statusAnswers : {true, false}) {
    if (statusAnswers) {
      service.reply(allowanceWith(1));
    } else {
      service.refuse(Kind::linkRequired);
    }
    auto outcome = run(store->reserve(10));
    EXPECT_EQ(refusalOf(outcome), Kind::linkRequired);
    EXPECT_EQ(store->state(), State::linkRequired());
    EXPECT_TRUE(store->rolloutFlag());
    EXPECT_EQ(service.calls().back().request.toJson(), "{}");
    EXPECT_FALSE(fileExists());
  }
  // Even with the flag set, no secret means asking the status.
  EXPECT_EQ(service.actions(), (std::vector<QString>{"status", "status"}));
}

TEST_F(ReservationTest, NoAllowanceAppliesWhenTheServiceIsOffOrNotRolledOut) {
  for (const Kind refusal : {Kind::legacy, Kind::disabled}) {
    store->setSecret(kSecret);
    service.refuse(refusal);
    auto outcome = run(store->reserve(10));
    // Neither refusal is an error to the caller: it gets a value without an id, meaning there is
    // nothing to book and nothing to finish later.
    EXPECT_FALSE(outcome->error);
    ASSERT_TRUE(outcome->value);
    EXPECT_EQ(*outcome->value, std::nullopt);
    EXPECT_EQ(store->state(), State::disabled());
    EXPECT_FALSE(store->rolloutFlag());
    EXPECT_FALSE(fileExists());
    restart();
  }
}

TEST_F(ReservationTest, AFailedStatusThrowsUnavailableOrTheCancellation) {
  store->setSecret(kSecret);
  // The flag is not set, so this failure hits the status. No reservation was sent, which is why no
  // receipt is needed.
  service.failNetwork();
  auto failed = run(store->reserve(10));
  EXPECT_EQ(refusalOf(failed), Kind::unavailable);
  EXPECT_EQ(store->state(), State::unavailable());

  restart();
  store->setSecret(kSecret);
  std::stop_source operation;
  service.hold();
  auto cancelled = start(store->reserve(10, operation.get_token()));
  // The stop has to arrive while the status request is open, so the test first waits until the
  // call is there.
  waitForOpenCall();
  operation.request_stop();
  service.answerWithRefusal(Kind::unavailable);
  ASSERT_TRUE(cancelled->done);
  // The stop outranks the refusal: the caller sees a cancellation instead of unavailable, and the
  // state stays as the restart left it.
  EXPECT_THROW(rethrow(cancelled), formats::CancellationError);
  EXPECT_EQ(store->state(), State::loading());
  EXPECT_FALSE(fileExists());
}

TEST_F(ReservationTest, ASecretChangedDuringTheStatusRequiresALink) {
  store->setSecret(kSecret);
  service.hold();
  auto outcome = start(store->reserve(10));
  waitForOpenCall();
  store->setSecret(QStringLiteral("device-secret-2"));
  service.answer(allowanceWith(1));
  // The reservation does not carry on with either secret. It ends before a receipt is written or a
  // second request sent.
  EXPECT_EQ(refusalOf(outcome), Kind::linkRequired);
  EXPECT_EQ(service.actions(), (std::vector<QString>{"status"}));
  EXPECT_FALSE(fileExists());
}

TEST_F(ReservationTest, DefiniteRefusalsLeaveNoReceiptAndKeepTheState) {
  for (const Kind refusal : {Kind::limit, Kind::settlementPending, Kind::reservationEnded}) {
    SCOPED_TRACE(static_cast<int>(refusal));
    setRolloutFlag();
    // A receipt of another secret gives the file some content to compare. The refresh below leaves
    // it alone, because only receipts of the current secret are settled.
    writeReceipts({{idOf("earlier-link"), ownerText("another-secret"), clock.now(), true}});
    restart();
    store->setSecret(kSecret);
    service.reply(allowanceWith(1));
    run(store->refresh(false));
    const QByteArray fileBefore = fileBytes();
    const std::size_t callsBefore = service.calls().size();

    service.refuse(refusal);
    auto outcome = run(store->reserve(10));
    EXPECT_EQ(refusalOf(outcome), refusal);
    // The new receipt was saved before the request, so equal bytes mean it was taken out again
    // without disturbing its neighbour.
    EXPECT_EQ(fileBytes(), fileBefore);
    EXPECT_EQ(store->receipts().size(), 1U);
    EXPECT_EQ(store->state(), State::available(allowanceWith(1)));
    // The next unforced refresh asks at once.
    service.reply(allowanceWith(2));
    run(store->refresh(false));
    // The two calls are the refused reservation and a new status. The clock has not moved since
    // the last status, so without the refusal its 30 s spacing would have held this one back.
    EXPECT_EQ(service.calls().size(), callsBefore + 2);
    settings->clear();
  }
}

TEST_F(ReservationTest, ALinkRequiredOrDisabledReserveRemovesTheReceipt) {
  struct Case {
    Kind refusal;
    State state;
    // Empty when reserve() returns normally, without an id.
    std::optional<Kind> thrown;
  };
  const std::vector<Case> cases = {
      {Kind::linkRequired, State::linkRequired(), Kind::linkRequired},
      {Kind::disabled, State::disabled(), std::nullopt},
  };
  for (const auto& c : cases) {
    setRolloutFlag();
    restart();
    store->setSecret(kSecret);
    service.refuse(c.refusal);
    auto outcome = run(store->reserve(10));
    EXPECT_EQ(refusalOf(outcome), c.thrown);
    if (!c.thrown) {
      EXPECT_EQ(*outcome->value, std::nullopt);
    }
    EXPECT_EQ(store->state(), c.state);
    EXPECT_TRUE(fileReceipts().empty());
    // The file remains with an empty list, because the receipt was written before the request and
    // then removed. A refusal already at the status would have created no file at all.
    EXPECT_TRUE(fileExists());
  }
}

TEST_F(ReservationTest, AnUnansweredReservationIsSettledAsNotCompleted) {
  setRolloutFlag();
  store->setSecret(kSecret);
  // The flag makes the reservation the first request, so the failure leaves open whether the
  // service booked the bytes.
  service.failNetwork();
  auto outcome = run(store->reserve(10));
  EXPECT_EQ(refusalOf(outcome), Kind::unavailable);
  EXPECT_EQ(store->state(), State::unavailable());
  const auto kept = fileReceipts();
  ASSERT_EQ(kept.size(), 1U);
  // Kept because a booking may exist; marked not completed because the caller got an exception
  // instead of an id.
  EXPECT_FALSE(kept[0].completed);

  // The pass starts from the event loop, right away.
  service.reply(allowanceWith(9));
  drainEvents();
  EXPECT_EQ(service.actions(), (std::vector<QString>{"reserve", "settle"}));
  EXPECT_EQ(service.calls()[1].request,
            (MacAllowanceRequest{
                .deviceSecret = QString(kSecret), .transferId = kept[0].id, .completed = false}));
  EXPECT_TRUE(fileReceipts().empty());
  EXPECT_EQ(store->state(), State::available(allowanceWith(9)));
}

TEST_F(ReservationTest, AnUnansweredReservationOfACancelledTaskThrowsTheCancellation) {
  setRolloutFlag();
  store->setSecret(kSecret);
  std::stop_source operation;
  service.hold();
  auto outcome = start(store->reserve(10, operation.get_token()));
  waitForOpenCall();
  operation.request_stop();
  service.answerWithNetworkFailure();
  EXPECT_THROW(rethrow(outcome), formats::CancellationError);
  EXPECT_EQ(store->state(), State::loading());
  // Cancelling changes what the caller sees, not the bookkeeping: the request was already out, so
  // the receipt stays and the pass from the event loop settles it.
  ASSERT_EQ(fileReceipts().size(), 1U);
  service.reply(allowanceWith(1));
  drainEvents();
  EXPECT_TRUE(fileReceipts().empty());
}

TEST_F(ReservationTest, AReceiptThatCannotBeSavedAbandonsTheReservation) {
  setRolloutFlag();
  store->setSecret(kSecret);
  // A file where the folder should be.
  QFile blocker(folder());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto outcome = run(store->reserve(10));
  EXPECT_EQ(refusalOf(outcome), Kind::unavailable);
  // Saving comes before sending. A booking without a saved receipt could not be settled after a
  // restart, so no request goes out.
  EXPECT_TRUE(service.calls().empty());
  // The receipt must leave memory too, or a later pass would settle a reservation that was never
  // sent.
  EXPECT_TRUE(store->receipts().empty());
  EXPECT_EQ(store->state(), State::loading());
}

// Collects allowance warnings while it lives; the sink is one per process.
class AllowanceWarnings {
 public:
  AllowanceWarnings() { platform::setLogSink(&AllowanceWarnings::sink); }
  ~AllowanceWarnings() {
    platform::setLogSink(nullptr);
    // The lines are static and outlive the object, so they are emptied after detaching; otherwise
    // the next collector would start with old warnings.
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // A copy's destructor would detach the sink while the original is still collecting.
  AllowanceWarnings(const AllowanceWarnings&) = delete;
  AllowanceWarnings& operator=(const AllowanceWarnings&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // The sink is registered as a plain function without an object, which is why the lines and their
  // mutex are static.
  static void sink(platform::LogCategory category, platform::LogLevel level,
                   std::string_view message) {
    if (category != platform::LogCategory::allowance || level != platform::LogLevel::warning) {
      return;
    }
    std::lock_guard lock(mutex_);
    // Stored as its own string, because the view is only sure to be valid during the call.
    lines_.emplace_back(message);
  }

  static inline std::mutex mutex_;
  static inline std::vector<std::string> lines_;
};

// Pins a failed save of the receipts that left no trace of its cause.
TEST_F(ReservationTest, AReceiptThatCannotBeSavedSaysWhyInTheLog) {
  AllowanceWarnings warnings;
  setRolloutFlag();
  store->setSecret(kSecret);
  QFile blocker(folder());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  run(store->reserve(10));
  const std::string expected =
      QStringLiteral("saving the receipts to %1 failed: cannot create the folder")
          .arg(receiptPath())
          .toStdString();
  // Comparing the whole list also demands that the failure is reported once, not repeated by a
  // later step.
  EXPECT_EQ(warnings.lines(), std::vector<std::string>{expected});
}

TEST_F(ReservationTest, ReservationsSurviveARestartThroughTheReceiptsFile) {
  setRolloutFlag();
  store->setSecret(kSecret);
  // One send cut off by a quit after its reservation, one reservation without a definite answer
  // whose settlement could not go out either.
  const QString cutOff = reserveOk();
  // One failure for the reservation, one for the settlement pass that drainEvents() lets run. That
  // pass passes over the first receipt, whose transfer still counts as running.
  service.failNetwork();
  service.failNetwork();
  run(store->reserve(10));
  drainEvents();
  ASSERT_EQ(fileReceipts().size(), 2U);

  restart();
  EXPECT_EQ(store->receipts().size(), 2U);
  store->setSecret(kSecret);
  service.reply(allowanceWith(1));
  service.reply(allowanceWith(2));
  service.reply(allowanceWith(3));
  // Which transfers are running is known only in memory. After the restart none is, so the cut-off
  // send is settled as not completed as well.
  run(store->refresh(false));
  const auto& calls = service.calls();
  // Three calls came before the restart (reserve, reserve, settle) and three after it (status,
  // settle, settle), so the new ones start at index 3.
  ASSERT_EQ(calls.size(), 6U);
  EXPECT_EQ(calls[3].action, "status");
  EXPECT_EQ(calls[4].action, "settle");
  EXPECT_EQ(calls[4].request.transferId, cutOff);
  EXPECT_EQ(calls[4].request.completed, false);
  EXPECT_EQ(calls[5].action, "settle");
  EXPECT_EQ(calls[5].request.completed, false);
  EXPECT_TRUE(fileReceipts().empty());
  EXPECT_EQ(store->state(), State::available(allowanceWith(3)));
}

TEST_F(ReservationTest, AStoreGoneDuringTheRequestEndsTheReservationAsCancelled) {
  setRolloutFlag();
  store->setSecret(kSecret);
  service.hold();
  auto outcome = start(store->reserve(10));
  waitForOpenCall();
  // The reservation is suspended in its request when the store goes. Once resumed it must notice
  // this and not touch the store, even though the answer is a success.
  store.reset();
  service.answer(allowanceWith(1));
  EXPECT_THROW(rethrow(outcome), formats::CancellationError);
  // The receipt stays on disk for the next start.
  EXPECT_EQ(fileReceipts().size(), 1U);
}

TEST_F(ReservationTest, UnreadableReceiptsFilesCountAsEmptyAndStayUntouched) {
  QDir().mkpath(folder());
  QFile file(receiptPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Valid JSON, but the entry has nothing except an id. Loading must not write the file back, or
  // its content would be lost.
  file.write(R"([{"id":"a"}])");
  file.close();
  restart();
  EXPECT_TRUE(store->receipts().empty());
  EXPECT_EQ(fileBytes(), R"([{"id":"a"}])");
}

}  // namespace
}  // namespace tindrel::account::testing
