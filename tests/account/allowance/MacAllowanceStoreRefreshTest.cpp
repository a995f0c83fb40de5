/*
 * Drives refresh(), which asks the service for the status and turns the answer or failure into the
 * store's state and a persistent rollout flag. A test either queues the service's answers and runs
 * the refresh to its end, or holds the request open, changes something, and answers afterwards. An
 * answer counts only if the secret is still the same, no reservation succeeded meanwhile and no
 * stop was requested. An unforced refresh also obeys a spacing measured on the test's clock, so
 * advancing the clock decides whether a request goes out. Settings and the receipts file outlive
 * restart(), which shows what a new store picks up from the old one.
 */
#include <stop_token>

#include "StoreFixture.h"

namespace tindrel::account::testing {
namespace {

using RefreshTest = StoreTest;

TEST_F(RefreshTest, StartsLoadingWithoutAnyRequest) {
  EXPECT_EQ(store->state(), State::loading());
  EXPECT_TRUE(service.calls().empty());
  EXPECT_EQ(store->receiptFile(), receiptPath());
  // Constructing a store must not touch the disk; the folder appears only once receipts are saved.
  EXPECT_FALSE(QDir(folder()).exists());
}

TEST_F(RefreshTest, KeepsItsReceiptsInTheAccountFolderByDefault) {
  // The variable belongs to the whole process, so its old value is put back before any expectation
  // runs. A null value means it was unset, which differs from set but empty.
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  const QString dataHome = QString::fromStdString((dir / "data").string());
  qputenv("XDG_DATA_HOME", dataHome.toUtf8());
  // The store must work out its path while it is constructed: by the time receiptFile() is read
  // below, the variable has its old value again.
  const MacAllowanceStore standard(service.callable(), "Sandbox", settings.get(), std::nullopt,
                                   clock);
  saved.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", saved);
  EXPECT_EQ(standard.receiptFile(), dataHome + "/Tindrel/Account/allowance-Sandbox.json");
  EXPECT_FALSE(QDir(dataHome).exists());
}

TEST_F(RefreshTest, WithoutASecretSendsAnEmptyRequestAndAnAnswerMeansLinkRequired) {
  service.reply(allowanceWith(5));
  run(store->refresh(false));
  ASSERT_EQ(service.calls().size(), 1U);
  EXPECT_EQ(service.calls()[0].action, "status");
  // A missing secret is left out of the JSON altogether, not sent as null or as an empty string.
  EXPECT_EQ(service.calls()[0].request.toJson(), "{}");
  EXPECT_EQ(store->state(), State::linkRequired());
  // Any allowance answer proves that the rollout has reached this environment, even when the
  // balance itself cannot be used for lack of a secret.
  EXPECT_TRUE(store->rolloutFlag());
  EXPECT_TRUE(settings->value("tindrelAllowanceRollout.Production").toBool());
}

TEST_F(RefreshTest, WithASecretPublishesTheAllowanceOnce) {
  int changes = 0;
  QObject::connect(store.get(), &MacAllowanceStore::stateChanged, [&changes] { ++changes; });
  store->setSecret(kSecret);
  service.reply(allowanceWith(1200000000));
  run(store->refresh(false));
  EXPECT_EQ(service.calls()[0].request,
            MacAllowanceRequest{.deviceSecret = QStringLiteral("device-secret-1")});
  EXPECT_EQ(store->state(), State::available(allowanceWith(1200000000)));
  // 1200000000 bytes read as 1.2 GB, so a gigabyte is 10^9 bytes here; with 2^30 the text would
  // say about 1.1.
  EXPECT_EQ(store->balanceText(), "1.2 GB of 5 GB left");
  EXPECT_EQ(store->transfersText(), "");
  // One signal for loading to available. Setting the first secret adds none, because the state was
  // loading already.
  EXPECT_EQ(changes, 1);

  // The same answer again is no change.
  service.reply(allowanceWith(1200000000));
  // Forced, because the clock has not moved and an unforced refresh would send nothing, leaving
  // the comparison of equal states untested.
  run(store->refresh(true));
  EXPECT_EQ(changes, 1);
}

TEST_F(RefreshTest, AsksAtMostEveryThirtySecondsAfterAnAnswer) {
  store->setSecret(kSecret);
  // Three answers serve five refreshes: those at 10 s and 29 s are skipped and take none from the
  // queue.
  for (int i = 0; i < 3; ++i) service.reply(allowanceWith(i));
  run(store->refresh(false));
  clock.advance(10s);
  run(store->refresh(false));
  EXPECT_EQ(service.calls().size(), 1U);
  clock.advance(19s);
  run(store->refresh(false));
  EXPECT_EQ(service.calls().size(), 1U);
  // 10 + 19 + 1 = 30 s exactly, so the limit itself already allows a request.
  clock.advance(1s);
  run(store->refresh(false));
  EXPECT_EQ(service.calls().size(), 2U);
  // A forced refresh skips the spacing.
  run(store->refresh(true));
  EXPECT_EQ(service.calls().size(), 3U);
}

TEST_F(RefreshTest, AsksAgainFifteenSecondsAfterAFailure) {
  store->setSecret(kSecret);
  service.failNetwork();
  service.reply(allowanceWith(1));
  run(store->refresh(false));
  EXPECT_EQ(store->state(), State::unavailable());
  clock.advance(14s);
  run(store->refresh(false));
  EXPECT_EQ(service.calls().size(), 1U);
  // 14 + 2 = 16 s after the failure, past the 15 s wait and well short of the 30 s that follow an
  // answer.
  clock.advance(2s);
  run(store->refresh(false));
  EXPECT_EQ(service.calls().size(), 2U);
  EXPECT_EQ(store->state(), State::available(allowanceWith(1)));
}

TEST_F(RefreshTest, TheFifteenSecondsCountFromTheFailureNotTheRequest) {
  store->setSecret(kSecret);
  service.hold();
  auto refresh = start(store->refresh(false));
  // Time passes while the request is open. Counted from the request, the wait would be over at 15
  // s and the refresh below would send a second call.
  clock.advance(20s);
  service.answerWithNetworkFailure();
  ASSERT_TRUE(refresh->done);
  clock.advance(14s);  // 34 s after the request, 14 s after the failure
  run(store->refresh(false));
  EXPECT_EQ(service.calls().size(), 1U);
}

TEST_F(RefreshTest, AForcedRefreshDuringOneInFlightReturnsAtOnce) {
  store->setSecret(kSecret);
  service.hold();
  auto first = start(store->refresh(false));
  EXPECT_FALSE(first->done);
  // Forcing skips the spacing but not the check for a running refresh. The second call neither
  // waits for the first nor sends a request of its own.
  auto second = run(store->refresh(true));
  EXPECT_TRUE(second->done);
  EXPECT_EQ(service.calls().size(), 1U);
  service.answer(allowanceWith(3));
  EXPECT_TRUE(first->done);
  EXPECT_EQ(store->state(), State::available(allowanceWith(3)));
}

TEST_F(RefreshTest, MapsEveryFailureToAState) {
  struct Case {
    std::optional<Kind> refusal;  // none: a network failure
    bool rolloutBefore;
    State state;
    bool rolloutAfter;
  };
  // Only linkRequired raises the flag here. Legacy is the one refusal whose meaning depends on it:
  // without the flag the service is not rolled out yet, with the flag the same answer is an
  // outage.
  const std::vector<Case> cases = {
      {Kind::linkRequired, false, State::linkRequired(), true},
      {Kind::disabled, false, State::disabled(), false},
      {Kind::legacy, false, State::disabled(), false},
      {Kind::legacy, true, State::unavailable(), true},
      {Kind::unavailable, false, State::unavailable(), false},
      {Kind::limit, false, State::unavailable(), false},
      {Kind::settlementPending, false, State::unavailable(), false},
      {Kind::reservationEnded, false, State::unavailable(), false},
      {std::nullopt, false, State::unavailable(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal ? static_cast<int>(*c.refusal) : -1);
    // Settings outlive the store. Without the clearing, the flag raised by the linkRequired case
    // would turn the first legacy case into unavailable.
    settings->clear();
    if (c.rolloutBefore) setRolloutFlag();
    // A new store starts in loading with no spacing pending, so each case's unforced refresh does
    // send its request. It has no secret either, hence the call after it.
    restart();
    store->setSecret(kSecret);
    if (c.refusal) {
      service.refuse(*c.refusal);
    } else {
      service.failNetwork();
    }
    run(store->refresh(false));
    EXPECT_EQ(store->state(), c.state);
    EXPECT_EQ(store->rolloutFlag(), c.rolloutAfter);
  }
}

TEST_F(RefreshTest, AnUndecodableReplyCountsAsUnavailable) {
  store->setSecret(kSecret);
  service.failWith(std::make_exception_ptr(AllowanceDecodingError("unknown plan")));
  run(store->refresh(false));
  EXPECT_EQ(store->state(), State::unavailable());
  EXPECT_FALSE(store->rolloutFlag());
  // A call that throws before returning a task is handled the same way.
  auto throwing = std::make_unique<MacAllowanceStore>(
      [](QString, MacAllowanceRequest) -> QCoro::Task<MacAllowance> {
        // Without co_await or co_return this lambda is an ordinary function, so it throws at the
        // call itself. The store's error handling therefore has to cover the call as well as the
        // wait for its task.
        throw AllowanceDecodingError("unknown plan");
      },
      "Production", settings.get(), folder(), clock);
  throwing->setSecret(kSecret);
  run(throwing->refresh(false));
  EXPECT_EQ(throwing->state(), State::unavailable());
}

TEST_F(RefreshTest, LegacyCountsAsAnOutageOnceAnyAnswerWasSeenAlsoAfterARestart) {
  store->setSecret(kSecret);
  service.refuse(Kind::legacy);
  run(store->refresh(false));
  EXPECT_EQ(store->state(), State::disabled());

  service.reply(allowanceWith(1));
  // This answer raises the flag. It is forced because the clock has not moved since the refusal.
  run(store->refresh(true));
  restart();
  store->setSecret(kSecret);
  service.refuse(Kind::legacy);
  run(store->refresh(false));
  EXPECT_EQ(store->state(), State::unavailable());

  // The flag belongs to one environment.
  auto sandbox = makeStore("Sandbox");
  sandbox->setSecret(kSecret);
  service.refuse(Kind::legacy);
  run(sandbox->refresh(false));
  EXPECT_EQ(sandbox->state(), State::disabled());
}

TEST_F(RefreshTest, TheSameSecretChangesNothingAndAnotherResetsToLoading) {
  store->setSecret(kSecret);
  service.reply(allowanceWith(1));
  run(store->refresh(false));
  // An equal secret in a new string: the comparison is by value, and both the state and the 30 s
  // spacing survive.
  store->setSecret(QString(kSecret));
  EXPECT_EQ(store->state(), State::available(allowanceWith(1)));
  run(store->refresh(false));
  EXPECT_EQ(service.calls().size(), 1U);

  store->setSecret(QStringLiteral("device-secret-2"));
  EXPECT_EQ(store->state(), State::loading());
  service.reply(allowanceWith(2));
  // Unforced and at the same clock time, so this call proves that the new secret also reset the
  // spacing.
  run(store->refresh(false));
  EXPECT_EQ(service.calls().size(), 2U);
  EXPECT_EQ(service.calls()[1].request.deviceSecret, "device-secret-2");

  store->setSecret(std::nullopt);
  EXPECT_EQ(store->state(), State::loading());
}

TEST_F(RefreshTest, DropsTheAnswerWhenTheSecretChangedMeanwhile) {
  store->setSecret(kSecret);
  service.hold();
  auto refresh = start(store->refresh(false));
  store->setSecret(QStringLiteral("device-secret-2"));
  // The answer belongs to the old secret, so it may change neither the state nor the flag.
  service.answer(allowanceWith(1));
  EXPECT_TRUE(refresh->done);
  EXPECT_EQ(store->state(), State::loading());
  EXPECT_FALSE(store->rolloutFlag());
  // The dropped refresh ended: the next one is not refused as running.
  service.reply(allowanceWith(2));
  run(store->refresh(false));
  EXPECT_EQ(store->state(), State::available(allowanceWith(2)));
}

TEST_F(RefreshTest, DropsTheAnswerWhenAReservationSucceededMeanwhile) {
  // With the flag set, the reservation goes out directly instead of asking for a status of its
  // own.
  setRolloutFlag();
  store->setSecret(kSecret);
  service.hold();
  auto refresh = start(store->refresh(false));
  reserveOk(777);
  EXPECT_EQ(store->state(), State::available(allowanceWith(777)));
  // The status was requested before the booking, so its balance may not include it; showing 999
  // would undo the newer 777.
  service.answer(allowanceWith(999));
  EXPECT_TRUE(refresh->done);
  EXPECT_EQ(store->state(), State::available(allowanceWith(777)));
  // The dropped answer runs no settlement pass either.
  EXPECT_EQ(service.calls().size(), 2U);
}

TEST_F(RefreshTest, ACancelledRefreshChangesNothingWhenItsRequestEnds) {
  store->setSecret(kSecret);
  for (const bool succeeds : {true, false}) {
    std::stop_source window;
    service.hold();
    // Forced, so that the second round sends its request whatever spacing the first one left.
    auto refresh = start(store->refresh(true, window.get_token()));
    window.request_stop();
    if (succeeds) {
      service.answer(allowanceWith(1));
    } else {
      // This refusal would normally change both the state and the flag, so either one moving would
      // give away a cancelled refresh that still took effect.
      service.answerWithRefusal(Kind::linkRequired);
    }
    EXPECT_TRUE(refresh->done);
    EXPECT_EQ(store->state(), State::loading());
    EXPECT_FALSE(store->rolloutFlag());
  }
}

TEST_F(RefreshTest, RunsASettlementPassAfterTheStatus) {
  writeReceipts({{idOf("r-1"), ownerText(kSecret), clock.now(), true}});
  restart();
  store->setSecret(kSecret);
  // The first answer goes to the status, the second to the settlement. Both publish their balance,
  // so the state ends at 2.
  service.reply(allowanceWith(1));
  service.reply(allowanceWith(2));
  run(store->refresh(false));
  EXPECT_EQ(service.actions(), (std::vector<QString>{"status", "settle"}));
  EXPECT_EQ(store->state(), State::available(allowanceWith(2)));
  EXPECT_TRUE(fileReceipts().empty());
}

}  // namespace
}  // namespace tindrel::account::testing
