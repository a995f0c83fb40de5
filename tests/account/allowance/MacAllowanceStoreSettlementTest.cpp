/*
 * Drives settlement, which tells the service whether each reserved transfer completed and then
 * drops its receipt. A pass takes the current secret's receipts whose transfers are not running,
 * drops expired ones unsent and sends the others one after another. It starts from settle(), after
 * a status, from the event loop after finish(), or from prepareUnlink(), which refuses while
 * receipts of this secret remain. Passes are spaced by 12 s, but a finish, a change of secret or
 * an unlink gets past that. Most tests write a receipts file, restart the store on it and compare
 * the ids sent with the receipts left.
 */
#include "StoreFixture.h"

namespace tindrel::account::testing {
namespace {

class SettlementTest : public StoreTest {
 protected:
  void SetUp() override {
    // With the flag set, reservations send no status first, so the call counts below contain only
    // what a test asks for.
    setRolloutFlag();
    store->setSecret(kSecret);
  }
  // The age is taken off the current clock time, so a receipt can be placed on either side of its
  // lifetime without moving the clock.
  MacAllowanceReceipt receipt(const char* name, bool completed = false,
                              std::chrono::seconds age = 0s) const {
    return {idOf(name), ownerText(kSecret), clock.now() - age, completed};
  }
  std::vector<QString> settledIds() const {
    std::vector<QString> ids;
    for (const auto& call : service.calls()) {
      if (call.action == "settle") ids.push_back(call.request.transferId.value_or(""));
    }
    return ids;
  }
  // The order matters: the file has to be there before the new store reads it, and the new store
  // has no secret until it is set again.
  void loadReceipts(const std::vector<MacAllowanceReceipt>& receipts) {
    writeReceipts(receipts);
    restart();
    store->setSecret(kSecret);
  }
};

TEST_F(SettlementTest, FinishRecordsTheOutcomeAndSettlesItFromTheEventLoop) {
  const QString id = reserveOk(100);
  service.reply(allowanceWith(90));
  store->finish(id, true);
  // finish() saves the outcome before it returns, so a quit before the pass cannot lose it. The
  // request itself waits for the event loop.
  EXPECT_TRUE(fileReceipts()[0].completed);
  EXPECT_EQ(settledIds(), std::vector<QString>{});
  drainEvents();
  ASSERT_EQ(settledIds(), std::vector<QString>{id});
  EXPECT_EQ(
      service.calls().back().request,
      (MacAllowanceRequest{.deviceSecret = QString(kSecret), .transferId = id, .completed = true}));
  EXPECT_TRUE(fileReceipts().empty());
  EXPECT_EQ(store->state(), State::available(allowanceWith(90)));
}

// A tampered receipts file sent "../../etc/passwd" and a 10,000-character id to the service.
TEST_F(SettlementTest, SettlesOnlyIdsOfTheFormTheStoreWrites) {
  const QString owner = ownerText(kSecret);
  loadReceipts({{"../../etc/passwd", owner, clock.now(), true},
                {QString(10'000, u'a'), owner, clock.now(), true},
                receipt("good", true)});
  // The two malformed ids are already missing from the loaded list, before any pass could send
  // them.
  EXPECT_EQ(store->receipts().size(), 1U);
  service.reply(allowanceWith(1));
  run(store->settle());
  EXPECT_EQ(settledIds(), std::vector<QString>{idOf("good")});
}

TEST_F(SettlementTest, FinishingAnUnknownIdChangesNothing) {
  store->finish("no-such-id", true);
  drainEvents();
  EXPECT_TRUE(service.calls().empty());
  // An unknown id does not even cause a save, since that would have created the file.
  EXPECT_FALSE(fileExists());
}

TEST_F(SettlementTest, RunningTransfersAreNotSettled) {
  const QString running = reserveOk();
  run(store->settle());
  EXPECT_TRUE(settledIds().empty());
  // Nor dropped when old.
  clock.advance(8000s);
  EXPECT_EQ(refusalOf(run(store->prepareUnlink())), Kind::settlementPending);
  EXPECT_EQ(store->receipts().size(), 1U);
  EXPECT_TRUE(settledIds().empty());
  // Once finished, its age counts.
  store->finish(running, false);
  drainEvents();
  EXPECT_TRUE(settledIds().empty());
  EXPECT_TRUE(fileReceipts().empty());
}

TEST_F(SettlementTest, DropsReceiptsOlderThanTheirLifetimeWithoutARequest) {
  // The lifetime is inclusive: at exactly 7500 s a receipt is still sent, one second later it is
  // dropped.
  loadReceipts({receipt("old", true, 7501s), receipt("young", true, 7500s)});
  service.reply(allowanceWith(1));
  run(store->settle());
  EXPECT_EQ(settledIds(), std::vector<QString>{idOf("young")});
  EXPECT_TRUE(fileReceipts().empty());
}

TEST_F(SettlementTest, ExpiryAloneIsSaved) {
  loadReceipts({receipt("old", true, 7501s)});
  run(store->settle());
  EXPECT_TRUE(service.calls().empty());
  // Dropping receipts must rewrite the file even when no request follows, or they would be back
  // after a restart.
  EXPECT_EQ(fileBytes(), "[]");
}

TEST_F(SettlementTest, ReceiptsOfAnotherSecretWaitUntilTheyExpire) {
  loadReceipts(
      {{idOf("earlier"), ownerText("earlier-secret"), clock.now(), false}, receipt("mine")});
  service.reply(allowanceWith(1));
  run(store->settle());
  EXPECT_EQ(settledIds(), std::vector<QString>{idOf("mine")});
  EXPECT_EQ(store->receipts().size(), 1U);
  // Receipts of another secret are never sent but do expire, so they cannot pile up forever. The
  // jump also clears the 12 s spacing.
  clock.advance(7501s);
  run(store->settle());
  EXPECT_TRUE(store->receipts().empty());
}

TEST_F(SettlementTest, PassesAreSpacedByTwelveSecondsUnlessAFinishResetsTheSpacing) {
  loadReceipts({receipt("a")});
  service.failNetwork();
  run(store->settle());
  clock.advance(11s);
  run(store->settle());
  EXPECT_EQ(settledIds().size(), 1U);
  // 11 + 1 = 12 s after the first pass, so the limit itself already allows the next one.
  clock.advance(1s);
  service.failNetwork();
  run(store->settle());
  EXPECT_EQ(settledIds().size(), 2U);

  // A finish of another reservation resets it.
  const QString other = reserveOk();
  service.failNetwork();
  // The clock has not moved since the last pass, so only the reset lets this one run. Its failure
  // ends it after one request, which makes three.
  store->finish(other, true);
  drainEvents();
  EXPECT_EQ(settledIds().size(), 3U);
}

TEST_F(SettlementTest, AChangeOfSecretResetsTheSpacing) {
  loadReceipts({receipt("a")});
  service.failNetwork();
  run(store->settle());
  store->setSecret(std::nullopt);
  run(store->settle());
  // The same secret comes back at the same clock time. Without the reset this pass would fall
  // within the spacing of the failed one.
  store->setSecret(kSecret);
  service.reply(allowanceWith(1));
  run(store->settle());
  EXPECT_EQ(settledIds(), (std::vector<QString>{idOf("a"), idOf("a")}));
}

TEST_F(SettlementTest, AnEndedReservationIsDroppedAndThePassGoesOn) {
  loadReceipts({receipt("ended"), receipt("next", true)});
  // The status answer makes the next status due in 30 s; the pass after it fails.
  service.reply(allowanceWith(1));
  service.failNetwork();
  run(store->refresh(false));
  // 12 s is enough for another pass but leaves the next status 18 s away, so the status at the end
  // must come from the ended reservation and not from elapsed time.
  clock.advance(12s);
  // The service no longer knows a reservation to settle here, so retrying is pointless: the
  // receipt goes and the pass moves on to the next.
  service.refuse(Kind::reservationEnded);
  service.reply(allowanceWith(2));
  run(store->settle());
  EXPECT_EQ(settledIds(), (std::vector<QString>{idOf("ended"), idOf("ended"), idOf("next")}));
  EXPECT_TRUE(fileReceipts().empty());
  // The next unforced refresh asks at once.
  service.reply(allowanceWith(3));
  run(store->refresh(false));
  EXPECT_EQ(service.calls().back().action, "status");
}

TEST_F(SettlementTest, AnyOtherFailureEndsThePassAndKeepsTheReceipts) {
  loadReceipts({receipt("a"), receipt("b")});
  service.refuse(Kind::unavailable);
  run(store->settle());
  // The second receipt is not tried after the failure; both wait for a later pass.
  EXPECT_EQ(settledIds(), std::vector<QString>{idOf("a")});
  EXPECT_EQ(fileReceipts().size(), 2U);
}

TEST_F(SettlementTest, ASecretChangedDuringThePassStopsItAndItsAnswerIsNotShown) {
  loadReceipts({receipt("a"), receipt("b")});
  service.hold();
  auto pass = start(store->settle());
  store->setSecret(QStringLiteral("device-secret-2"));
  service.answer(allowanceWith(1));
  ASSERT_TRUE(pass->done);
  EXPECT_EQ(settledIds(), std::vector<QString>{idOf("a")});
  EXPECT_EQ(store->state(), State::loading());
  // The settlement of the first receipt took effect at the service, so that receipt goes although
  // its balance is not shown. The second stays, as it belongs to the old secret.
  EXPECT_EQ(fileReceipts().size(), 1U);
}

TEST_F(SettlementTest, OnlyOnePassRunsAtATime) {
  loadReceipts({receipt("a")});
  service.hold();
  auto first = start(store->settle());
  // While a pass is running, prepareUnlink() starts no second one, which could send the same
  // receipt twice. It refuses because that receipt is still held.
  EXPECT_EQ(refusalOf(run(store->prepareUnlink())), Kind::settlementPending);
  EXPECT_EQ(settledIds().size(), 1U);
  service.answer(allowanceWith(1));
  EXPECT_TRUE(first->done);
}

// A send finished while a pass runs is reported as completed even though the pass copied its
// receipt before the finish.
TEST_F(SettlementTest, SendsTheCompletionRecordedNowNotTheCopys) {
  const QString first = reserveOk();
  const QString second = reserveOk();
  service.hold();
  store->finish(first, false);
  drainEvents();
  ASSERT_EQ(settledIds(), std::vector<QString>{first});
  store->finish(second, true);
  // Queued before the held call is answered, because the answer resumes the pass, which can then
  // send the second settlement at once.
  service.reply(allowanceWith(1));
  service.answer(allowanceWith(2));
  drainEvents();
  ASSERT_EQ(settledIds(), (std::vector<QString>{first, second}));
  EXPECT_EQ(service.calls()[2].request.completed, false);
  // Calls 0 and 1 are the reservations, 2 and 3 the settlements. The second transfer was still
  // running when the pass began, so true can only come from looking the receipt up again before
  // sending.
  EXPECT_EQ(service.calls()[3].request.completed, true);
  EXPECT_TRUE(fileReceipts().empty());
}

TEST_F(SettlementTest, PrepareUnlinkSettlesAtOnceAndRefusesWhileReceiptsRemain) {
  // Nothing held: nothing to do, no request.
  run(store->prepareUnlink());
  EXPECT_TRUE(service.calls().empty());

  loadReceipts({receipt("a")});
  service.failNetwork();
  run(store->settle());
  // Within the spacing, the unlink still settles at once; unreachable, it refuses.
  service.failNetwork();
  auto refused = run(store->prepareUnlink());
  EXPECT_EQ(refusalOf(refused), Kind::settlementPending);
  // One request from the earlier pass and one from the unlink, although no time passed between
  // them.
  EXPECT_EQ(settledIds().size(), 2U);

  service.reply(allowanceWith(1));
  auto allowed = run(store->prepareUnlink());
  EXPECT_FALSE(allowed->error);
  EXPECT_TRUE(store->receipts().empty());
}

TEST_F(SettlementTest, PrepareUnlinkRefusesWhileATransferRuns) {
  // The id is not used, so the transfer is never finished and its receipt cannot be settled.
  reserveOk();
  auto refused = run(store->prepareUnlink());
  EXPECT_EQ(refusalOf(refused), Kind::settlementPending);
  EXPECT_TRUE(settledIds().empty());
}

TEST_F(SettlementTest, PrepareUnlinkIgnoresReceiptsOfAnotherSecret) {
  loadReceipts({{idOf("earlier"), ownerText("earlier-secret"), clock.now(), false}});
  auto allowed = run(store->prepareUnlink());
  // The current secret cannot settle these receipts, so waiting for them would block the unlink
  // until they expire.
  EXPECT_FALSE(allowed->error);
  EXPECT_TRUE(service.calls().empty());
}

TEST_F(SettlementTest, WithoutASecretNothingIsSettled) {
  loadReceipts({receipt("a")});
  // The receipt is still held but now belongs to no current secret, so both calls end without a
  // request.
  store->setSecret(std::nullopt);
  run(store->settle());
  run(store->prepareUnlink());
  EXPECT_TRUE(service.calls().empty());
}

}  // namespace
}  // namespace tindrel::account::testing
