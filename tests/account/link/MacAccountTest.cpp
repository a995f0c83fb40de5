/*
 * Drives MacAccount through linking, checking, expiry, sign-in and unlinking against a service
 * double, with a manual clock and an in-memory keychain. A test awaits one account call at a time,
 * moves the clock by hand, and then compares the account's state, the keychain and the requests
 * that reached the service. A second account made on the same keychain stands for the next run of
 * the program. Scripted faults replace single replies of the double, which otherwise answers from
 * the links and reservations it holds.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "account/allowance/AccountFolder.h"
#include "account/double/AccountServiceDouble.h"
#include "account/link/AccountTestSupport.h"
#include "account/link/AwaitTask.h"
#include "account/link/DeviceSecretKeychain.h"
#include "account/link/MacAccount.h"
#include "support/InMemoryKeychain.h"
#include "support/ManualClock.h"

namespace tindrel::account {
namespace {

using namespace std::chrono_literals;
using testing::AccountServiceDouble;
using testing::awaitTask;
using Fault = AccountServiceDouble::Fault;
using FaultKind = AccountServiceDouble::FaultKind;

// Start of the manual clock in milliseconds since the epoch. Expiries and waits are measured from
// it, so results do not depend on the time of day or on how long a test takes.
constexpr qint64 kNowMs = 1'900'000'000'000;
constexpr char kStatusPath[] = "/api/tindrel/device/status";
constexpr char kUnlinkPath[] = "/api/tindrel/device/unlink";
constexpr char kSettlePath[] = "/api/tindrel/allowance/settle";
const std::string kService = DeviceSecretKeychain::kService;

class AccountModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store keeps its rollout flag and receipts in the run's own XDG folders (see main.cpp);
    // each test starts from none.
    QSettings().clear();
    // A receipt left by an earlier test could otherwise make a later unlink settle first and
    // change its request counts.
    QDir(accountFolder()).removeRecursively();
  }

  // Gives a fresh client for each use. It holds a pointer to the fixture's clock, so it must not
  // outlive the fixture. "Lab" is the device name that the sign-in test expects in its URL.
  MacDeviceAccountAPI api() const {
    return MacDeviceAccountAPI(AccountEnvironment::production,
                               QUrl(QString::fromStdString(service.deviceLinkBase())),
                               {service.client(), &clock, [] { return QStringLiteral("Lab"); }});
  }

  // The keychain is read asynchronously. Waiting for that read means linked() already reflects a
  // stored secret when the caller gets the account.
  std::unique_ptr<MacAccount> makeAccount() {
    auto account = std::make_unique<MacAccount>(api(), keychain, clock);
    awaitTask(account->keychainRead());
    return account;
  }

  // A secret the service has linked, as a previous run would have left it in the keychain.
  std::string storeLinkedSecret() {
    const auto link = awaitTask(api().start()).get();
    service.approve(link.userCode.toStdString());
    const std::string secret = link.deviceSecret.toStdString();
    // Written straight to the keychain under the environment's raw value, which is the item a
    // production account reads. No MacAccount has taken part, so the next one made meets the
    // secret for the first time.
    keychain->write(kService, "Production", secret);
    return secret;
  }

  // Counts status requests alone, so the start and unlink traffic of the helpers does not shift
  // the expected numbers.
  std::size_t statusChecks() const { return service.count(kStatusPath); }

  // Must stay declared before service, which is built from it: members are initialised in
  // declaration order.
  testing::ManualClock clock{
      std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs))};
  AccountServiceDouble service{clock};
  // Shared with the accounts a test makes, so its contents outlive each of them and the test can
  // look at what was saved.
  std::shared_ptr<testing::InMemoryKeychain> keychain =
      std::make_shared<testing::InMemoryKeychain>();
};

// Counted from the first check, requests are expected at 0, 3, 6, 9 and 54 seconds. The calls at 2
// and 53 seconds come too early and must send nothing.
TEST_F(AccountModel, LinksEndToEndWithPendingPollsEveryThreeSecondsThenEveryFortyFive) {
  const auto account = makeAccount();
  EXPECT_FALSE(account->linked());
  EXPECT_FALSE(account->busy());
  // Nothing to check without a secret or a code.
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 0u);

  awaitTask(account->startLink());
  ASSERT_TRUE(account->link().has_value());
  EXPECT_FALSE(account->notice());
  const std::string code = account->link()->userCode.toStdString();

  // The first check goes out at once, not three seconds after the code arrived.
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 1u);
  clock.advance(2s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 1u);
  clock.advance(1s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 2u);
  EXPECT_TRUE(account->link().has_value());
  EXPECT_FALSE(account->linked());

  // Approval alone changes nothing in the account; it learns of it from the next status reply.
  ASSERT_TRUE(service.approve(code));
  clock.advance(3s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 3u);
  EXPECT_TRUE(account->linked());
  EXPECT_TRUE(account->linkVerified());
  EXPECT_FALSE(account->link().has_value());
  EXPECT_TRUE(account->credentialRemembered());
  EXPECT_FALSE(account->notice());
  // The secret is saved when the link is confirmed, not when the code arrives.
  // RefusingKeychainKeepsTheSecretForThisRunOnly relies on this when it blocks the keychain
  // between those two steps.
  EXPECT_TRUE(keychain->read(kService, "Production").has_value());

  // The spacing of the confirming check was decided while the code was pending; from then on
  // checks are 45 s apart.
  clock.advance(3s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 4u);
  clock.advance(44s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 4u);
  clock.advance(1s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 5u);

  // The arrival times recorded by the service confirm the schedule independently of the counts
  // above: five requests give four gaps.
  const auto checks = service.requestsTo(kStatusPath);
  std::vector<std::chrono::system_clock::duration> gaps;
  for (std::size_t i = 1; i < checks.size(); ++i)
    gaps.push_back(checks[i].arrival - checks[i - 1].arrival);
  EXPECT_EQ(gaps, (std::vector<std::chrono::system_clock::duration>{3s, 3s, 3s, 45s}));
}

TEST_F(AccountModel, StoredSecretStartsLinkedUnverifiedAndTheMonitorChecksOnItsFirstTick) {
  const std::string secret = storeLinkedSecret();
  const auto account = makeAccount();
  EXPECT_TRUE(account->linked());
  EXPECT_FALSE(account->linkVerified());

  std::stop_source stop;
  auto monitor = account->monitor(stop.get_token());
  // Pumps the event loop until the monitor's first check has been answered. Nothing else in this
  // test asks for a refresh, so the verification must come from the monitor.
  EXPECT_TRUE(testing::pumpUntil([&] { return account->linkVerified(); }));
  stop.request_stop();
  // A stop request is the normal end of the monitor: the task finishes without an exception.
  EXPECT_FALSE(awaitTask(std::move(monitor)).failure);
  // The manual clock has not moved, so a further tick falls inside the 45 s spacing and must not
  // send a second request.
  EXPECT_EQ(statusChecks(), 1u);
  EXPECT_EQ(service.requestsTo(kStatusPath)[0].body, R"({"deviceSecret":")" + secret + R"("})");
}

// The service's ended-link answer is final, unlike a failed check: the account drops the secret
// from memory and from the keychain, and says so in its notice.
TEST_F(AccountModel, LinkEndedAtTheServiceForgetsTheSecret) {
  const std::string secret = storeLinkedSecret();
  const auto account = makeAccount();
  service.endLink(secret);
  awaitTask(account->refresh(false));
  EXPECT_FALSE(account->linked());
  EXPECT_FALSE(account->linkVerified());
  EXPECT_EQ(account->notice(), MacAccount::kLinkEnded);
  EXPECT_FALSE(keychain->read(kService, "Production").has_value());
  // Forgotten: nothing is left to check.
  clock.advance(1h);
  // Even a forced refresh sends nothing, because force overrides the spacing and not the need for
  // a secret.
  awaitTask(account->refresh(true));
  EXPECT_EQ(statusChecks(), 1u);
}

TEST_F(AccountModel, RefusingKeychainKeepsTheSecretForThisRunOnly) {
  auto account = makeAccount();
  awaitTask(account->startLink());
  service.approve(account->link()->userCode.toStdString());
  // Taken while the code is still pending, because link() is empty once the link is confirmed.
  const std::string secret = account->link()->deviceSecret.toStdString();
  // Refusal begins after the code has arrived and before its confirmation, so the save at
  // confirmation is the step that fails.
  keychain->setRefusing(true);
  awaitTask(account->refresh(false));
  EXPECT_TRUE(account->linked());
  EXPECT_TRUE(account->linkVerified());
  EXPECT_FALSE(account->credentialRemembered());

  // The secret works from memory; later linked replies leave the flag alone.
  clock.advance(45s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 2u);
  EXPECT_FALSE(account->credentialRemembered());

  keychain->setRefusing(false);
  // Neither the confirming reply nor the later one left an item behind.
  EXPECT_EQ(keychain->size(), 0u);
  // The next run finds no item and starts unlinked.
  EXPECT_FALSE(makeAccount()->linked());

  // Forgetting the link (here: ended at the service) sets the flag back.
  service.endLink(secret);
  clock.advance(45s);
  awaitTask(account->refresh(false));
  EXPECT_FALSE(account->linked());
  // The flag describes the secret in use. With that secret gone there is nothing unsaved, so it
  // reads true again.
  EXPECT_TRUE(account->credentialRemembered());
}

TEST_F(AccountModel, UnreadableKeychainOrItemStartsUnlinked) {
  // A good item is in place first, so the refusal is the one reason for the unlinked start that
  // follows.
  storeLinkedSecret();
  keychain->setRefusing(true);
  EXPECT_FALSE(makeAccount()->linked());
  keychain->setRefusing(false);
  // Data that is not UTF-8 counts as no item.
  keychain->write(kService, "Production", "\xff\xfe");
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so the item exists and can be read but
  // yields no secret.
  EXPECT_FALSE(makeAccount()->linked());
}

TEST_F(AccountModel, SavingReplacesAnItemAlreadyThere) {
  // The old item is hidden from the account while it starts, which leaves it unlinked with an item
  // already in the keychain. That is the state in which a save has to overwrite.
  keychain->write(kService, "Production", "stale");
  keychain->setRefusing(true);
  auto account = makeAccount();  // reads nothing: starts unlinked
  keychain->setRefusing(false);
  awaitTask(account->startLink());
  service.approve(account->link()->userCode.toStdString());
  const QString secret = account->link()->deviceSecret;
  awaitTask(account->refresh(false));
  EXPECT_TRUE(account->credentialRemembered());
  // A save that could just add an item would leave "stale" here, and the next run would start with
  // the wrong secret.
  EXPECT_EQ(keychain->read(kService, "Production"), secret.toStdString());
}

TEST_F(AccountModel, PendingForALinkedComputerUnverifiesUntilTheNextLinkedReply) {
  storeLinkedSecret();
  // The expiry lies one second after the clock's start. The clock stands still in this test, so
  // the entitlement stays current throughout.
  service.setEntitlement(AccountServiceDouble::Entitlement{"5gb", "p.5", kNowMs + 1000});
  const auto account = makeAccount();
  int entitlementChanges = 0;
  QObject::connect(account.get(), &MacAccount::entitlementChanged, [&] { ++entitlementChanges; });

  awaitTask(account->refresh(false));
  ASSERT_TRUE(account->entitlement().has_value());
  EXPECT_EQ(entitlementChanges, 1);
  // The same entitlement again publishes no change.
  awaitTask(account->refresh(true));
  // The signal reports a changed value, not each reply, so the second identical answer leaves the
  // count at one.
  EXPECT_EQ(entitlementChanges, 1);

  // Replaces one status reply. The refresh after it gets the double's own answer again, which is
  // linked.
  service.addFault(
      Fault::reply(kStatusPath, 200, R"({"state":"pending","environment":"Production"})"));
  awaitTask(account->refresh(true));
  EXPECT_TRUE(account->linked());
  EXPECT_FALSE(account->linkVerified());
  // A computer that is no longer confirmed shows no entitlement, though its secret is kept and the
  // next linked reply brings the entitlement back.
  EXPECT_FALSE(account->entitlement().has_value());
  EXPECT_EQ(account->notice(), MacAccount::kLinkUnverified);

  awaitTask(account->refresh(true));
  EXPECT_TRUE(account->linkVerified());
  EXPECT_TRUE(account->entitlement().has_value());
  EXPECT_FALSE(account->notice());
}

// Checks go out at 0, 45 and 90 seconds, the middle one failing. The unforced call at 89 must stay
// silent, which shows that a failure counts towards the spacing and is not retried early.
TEST_F(AccountModel, FailedCheckKeepsTheStateAndIsSpacedFromItsStart) {
  storeLinkedSecret();
  const auto account = makeAccount();
  awaitTask(account->refresh(false));
  ASSERT_TRUE(account->linkVerified());

  service.addFault(Fault::reply(kStatusPath, 503, ""));
  clock.advance(45s);
  awaitTask(account->refresh(false));
  EXPECT_TRUE(account->linked());
  // A 503 says nothing about the link, so the verification survives it. A readable pending reply,
  // by contrast, takes it away.
  EXPECT_TRUE(account->linkVerified());
  EXPECT_EQ(account->notice(), MacAccount::kCheckFailed);

  clock.advance(44s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 2u);
  clock.advance(1s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 3u);
  EXPECT_FALSE(account->notice());
}

// Checks go out at 0, 10 (forced) and 55 seconds. Had the forced check not restarted the wait, the
// next one would be due at 45 and the unforced call at 54 would send it.
TEST_F(AccountModel, ForcedCheckRunsAtOnceAndRestartsTheSpacing) {
  storeLinkedSecret();
  const auto account = makeAccount();
  awaitTask(account->refresh(false));
  clock.advance(10s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 1u);
  awaitTask(account->refresh(true));
  EXPECT_EQ(statusChecks(), 2u);
  clock.advance(44s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 2u);
  clock.advance(1s);
  awaitTask(account->refresh(false));
  EXPECT_EQ(statusChecks(), 3u);
}

TEST_F(AccountModel, CallsWhileBusyReturnAtOnce) {
  storeLinkedSecret();
  const auto account = makeAccount();
  // Keeps the first status reply back until release(), so the account stays busy for as long as
  // the test needs.
  service.addFault(Fault::hold(kStatusPath));
  auto first = account->refresh(true);
  // The call runs up to its first wait before it returns the task, so the account is busy without
  // the task having been awaited.
  EXPECT_TRUE(account->busy());
  // These awaits end while the first reply is still held. If the calls queued behind it, the test
  // would never get as far as release().
  awaitTask(account->refresh(true));
  awaitTask(account->unlink());
  service.release();
  awaitTask(std::move(first));
  EXPECT_FALSE(account->busy());
  EXPECT_EQ(statusChecks(), 1u);
  // The unlink was dropped, not postponed: nothing is sent for it after the first call ends.
  EXPECT_EQ(service.count(kUnlinkPath), 0u);
  EXPECT_TRUE(account->linked());
}

TEST_F(AccountModel, CancelledCheckLeavesTheNoticeAndClearsTheSpacing) {
  storeLinkedSecret();
  const auto account = makeAccount();
  service.addFault(Fault::reply(kStatusPath, 500, ""));
  awaitTask(account->refresh(false));
  // Puts a notice in place that the cancelled check could wrongly clear or replace.
  ASSERT_EQ(account->notice(), MacAccount::kCheckFailed);

  service.addFault(Fault::hold(kStatusPath));
  clock.advance(45s);
  std::stop_source stop;
  auto check = account->refresh(false, stop.get_token());
  stop.request_stop();
  awaitTask(std::move(check));
  // Lets the double finish the request it was holding, although the caller has already gone.
  service.release();
  EXPECT_EQ(account->notice(), MacAccount::kCheckFailed);
  EXPECT_TRUE(account->linked());
  // No 45 s wait after a cancelled check.
  awaitTask(account->refresh(false));
  // The clock has not moved since the cancelled check, so a verified link proves that this refresh
  // was allowed to send.
  EXPECT_TRUE(account->linkVerified());
  EXPECT_FALSE(account->notice());
}

TEST_F(AccountModel, CodeExpiringNowIsDroppedWithoutARequest) {
  service.setCodeLifetime(5s);
  const auto account = makeAccount();
  awaitTask(account->startLink());
  ASSERT_TRUE(account->link().has_value());
  // Moves the clock exactly to the expiry instant. A code counts as expired at that moment, not
  // one step after it.
  clock.advance(5s);
  awaitTask(account->refresh(false));
  EXPECT_FALSE(account->link().has_value());
  EXPECT_EQ(account->notice(), MacAccount::kCodeExpired);
  EXPECT_EQ(statusChecks(), 0u);
}

TEST_F(AccountModel, FailedCodeRequestShowsItsNotice) {
  // Fails one start request; the second startLink() below gets the double's ordinary reply.
  service.addFault(Fault::reply("/api/tindrel/device/start", 500, ""));
  const auto account = makeAccount();
  awaitTask(account->startLink());
  EXPECT_FALSE(account->link().has_value());
  EXPECT_EQ(account->notice(), MacAccount::kCodeFailed);
  // A new request clears the notice as it starts.
  awaitTask(account->startLink());
  EXPECT_TRUE(account->link().has_value());
  EXPECT_FALSE(account->notice());
}

TEST_F(AccountModel, SignInPage) {
  service.setCodeLifetime(5s);
  auto account = makeAccount();
  // No code yet: one is requested first.
  const auto url = awaitTask(account->signInURL()).get();
  ASSERT_TRUE(url.has_value());
  // Code, platform and name travel in the URL's fragment, which a browser does not send to the
  // server with its request.
  EXPECT_TRUE(url->toEncoded().endsWith("#code=" + account->link()->userCode.toUtf8() +
                                        "&platform=macos&name=Lab"));
  // The code has expired: none, and no new code is requested.
  clock.advance(5s);
  EXPECT_FALSE(awaitTask(account->signInURL()).get().has_value());
  // The single start request is the one made by the first signInURL(). The count is taken before
  // storeLinkedSecret(), which makes one of its own.
  EXPECT_EQ(service.count("/api/tindrel/device/start"), 1u);

  storeLinkedSecret();
  // Taken after storeLinkedSecret() so that its start request is already included.
  const std::size_t before = service.requests().size();
  account = makeAccount();
  // A linked account has no need of a sign-in page: it gives none and sends nothing.
  EXPECT_FALSE(awaitTask(account->signInURL()).get().has_value());
  EXPECT_EQ(service.requests().size(), before);
}

// How an unlink ends, by what the allowance store and the service answer.
struct UnlinkCase {
  const char* name;
  // True begins with a code that was never confirmed, false with a linked secret in the keychain.
  bool pendingCodeOnly;
  // Without a fault the double carries out the unlink itself.
  std::optional<Fault> unlinkFault;
  // Whether the secret, the code and the keychain item should be gone afterwards.
  bool forgotten;
  std::optional<QString> notice;
};

void PrintTo(const UnlinkCase& c, std::ostream* out) { *out << c.name; }

// A 404 with the ended-link code counts as success, since the link the user wanted gone is gone
// already. A plain 500 or a redirect proves nothing about it, so the secret stays and unlinking
// can be tried again.
const UnlinkCase kUnlinkCases[] = {
    {"LinkedUnlinks", false, std::nullopt, true, std::nullopt},
    {"PendingCodeIsAbandoned", true, std::nullopt, true, std::nullopt},
    {"EndedLinkIsForgottenWithoutNotice", false,
     Fault::reply(kUnlinkPath, 404, R"({"error":"device_link_unavailable"})"), true, std::nullopt},
    {"OtherFailureKeepsTheLink", false, Fault::reply(kUnlinkPath, 500, ""), false,
     MacAccount::kUnlinkFailed},
    {"RedirectKeepsTheLink", false, Fault::redirect(kUnlinkPath), false, MacAccount::kUnlinkFailed},
};

// AccountModel is already a GoogleTest fixture, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Unlinking : public AccountModel, public ::testing::WithParamInterface<UnlinkCase> {};

TEST_P(Unlinking, EndsAsTheServiceSays) {
  const UnlinkCase& c = GetParam();
  std::unique_ptr<MacAccount> account;
  // Noted before unlink(), because the account may have forgotten it by the time the request body
  // is checked.
  QString secret;
  if (c.pendingCodeOnly) {
    account = makeAccount();
    awaitTask(account->startLink());
    secret = account->link()->deviceSecret;
  } else {
    secret = QString::fromStdString(storeLinkedSecret());
    account = makeAccount();
  }
  if (c.unlinkFault) service.addFault(*c.unlinkFault);
  awaitTask(account->unlink());

  const auto unlinks = service.requestsTo(kUnlinkPath);
  // An unconfirmed code is given up at the service too: its secret is sent in the same way as that
  // of a linked computer.
  ASSERT_EQ(unlinks.size(), 1u);
  EXPECT_EQ(unlinks[0].body, R"({"deviceSecret":")" + secret.toStdString() + R"("})");
  EXPECT_EQ(account->notice(), c.notice);
  EXPECT_FALSE(account->busy());
  if (c.forgotten) {
    EXPECT_FALSE(account->linked());
    EXPECT_FALSE(account->link().has_value());
    // For a pending code nothing had been saved; for a linked one the item must have been deleted.
    EXPECT_EQ(keychain->size(), 0u);
  } else {
    EXPECT_TRUE(account->linked());
    EXPECT_EQ(keychain->read(kService, "Production"), secret.toStdString());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Unlinking, ::testing::ValuesIn(kUnlinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountModel, UnlinkSettlesFirstAndAPendingSettlementKeepsTheLink) {
  storeLinkedSecret();
  const auto account = makeAccount();
  // This is the account's own store, so what is reserved through it is what unlink() has to settle
  // first.
  MacAllowanceStore& store = *account->allowance();
  const auto reservation = awaitTask(store.reserve(1000)).get();
  ASSERT_TRUE(reservation.has_value());
  // The service cannot take the settlement yet. The store's own pass after finish() is queued on
  // the event loop, so the unlink's pass is the one that asks.
  service.addFault(Fault::reply(kSettlePath, 503));
  store.finish(*reservation, true);
  awaitTask(account->unlink());
  EXPECT_TRUE(account->linked());
  // The notice is the allowance error's own text and not kUnlinkFailed, because the unlink was
  // never sent.
  EXPECT_EQ(account->notice(),
            MacAllowanceError(MacAllowanceError::Kind::settlementPending).errorDescription());
  EXPECT_EQ(service.count(kSettlePath), 1u);
  EXPECT_EQ(service.count(kUnlinkPath), 0u);

  // Once the settlement goes through, the link ends, and only after it.
  awaitTask(account->unlink());
  EXPECT_FALSE(account->linked());
  EXPECT_FALSE(account->notice());
  const auto requests = service.requests();
  // Guards the index below: with fewer than two requests, size() - 2 would wrap around.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].path, kSettlePath);
  EXPECT_EQ(requests.back().path, kUnlinkPath);
  // The settlement reached the service while the secret was still valid, so no reserved bytes stay
  // tied up there.
  EXPECT_TRUE(service.openReservations().empty());
}

}  // namespace
}  // namespace tindrel::account
