// The model on the real engine, against the relay and account-service doubles on 127.0.0.1.
#include <gtest/gtest.h>

#include <QSettings>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "account/double/AccountServiceDouble.h"
#include "account/link/AwaitTask.h"
#include "account/link/DeviceSecretKeychain.h"
#include "account/link/MacAccount.h"
#include "controller/ControllerTestSupport.h"
#include "controller/EngineBundle.h"
#include "controller/MacTransfer.h"
#include "formats/Base64Url.h"
#include "platform/crypto/SecureRandom.h"
#include "relay/RelayDouble.h"
#include "support/LabAddress.h"

namespace tindrel::controller {
namespace {

using testing::AccountServiceDouble;
using testing::awaitTask;
using testing::pumpUntil;

// Used by nextCheckUnverified() to aim its scripted reply at the status check alone, so requests
// to start a link are unaffected.
constexpr char kStatusPath[] = "/api/tindrel/device/status";

// Joins a ModelBench, which supplies the engine, clock and settings, to an account-service double.
// Tests that need no account pass nullptr to the model and leave the double idle.
class MacTransferEngineTest : public ::testing::Test {
 protected:
  // Each call builds a new client, but they all talk to the one `service`, so a link started
  // through one client is known to the next. linkedAccount() relies on this: it starts the link
  // with one client and gives the account another.
  account::MacDeviceAccountAPI api() const {
    return account::MacDeviceAccountAPI(
        account::AccountEnvironment::production,
        QUrl(QString::fromStdString(service.deviceLinkBase())),
        {service.client(), &bench.clock, [] { return QStringLiteral("Lab"); }});
  }

  // An account whose secret a previous run left in the keychain: linked, not yet verified.
  std::unique_ptr<account::MacAccount> linkedAccount() {
    // The order matters: the service has to know the link before it can approve it, and the secret
    // has to be in the keychain before the account is built and reads it. Approval happens on the
    // service only, so the account stays unverified until a test calls refresh(true).
    const auto link = awaitTask(api().start()).get();
    service.approve(link.userCode.toStdString());
    accountKeychain->write(account::DeviceSecretKeychain::kService, "Production",
                           link.deviceSecret.toStdString());
    auto account = std::make_unique<account::MacAccount>(api(), accountKeychain, bench.clock);
    // Waits for the stored secret to be read, so callers get an account that already knows it is
    // linked.
    awaitTask(account->keychainRead());
    return account;
  }

  // The account service answers the next status check as if the link awaited approval again.
  void nextCheckUnverified() {
    // The reply serves one status check. The tests that refresh the account again afterwards get
    // the double's own answer and see the link verified, with nothing to remove in between.
    service.addFault(AccountServiceDouble::Fault::reply(
        kStatusPath, 200, R"({"state":"pending","environment":"Production"})"));
  }

  // Must stay declared before `service`, which is built from bench.clock: members are initialised
  // in declaration order.
  testing::ModelBench bench;
  AccountServiceDouble service{bench.clock};
  // Separate from bench.keychain, which holds the engine's receive codes; this one holds just the
  // account's device secret.
  std::shared_ptr<testing::InMemoryKeychain> accountKeychain =
      std::make_shared<testing::InMemoryKeychain>();
};

// The tests that drive a real account model against the account-service double.
class MacTransferAccountTest : public MacTransferEngineTest {};

TEST_F(MacTransferEngineTest, LoadAdoptsTheStoredReceiveCodesOnce) {
  testing::RelayDouble relay;
  // A random key each run, so the later match can only come from the value stored in the keychain.
  const std::string cable = "TD1C." + formats::encodeBase64Url(platform::randomKey256());
  std::string wireless;
  {
    // What an earlier run left behind in the keychain.
    const auto earlier = bench.makeEngine(relay.origin(), relay.clientOptions());
    // Both engines are made by `bench` and share its keychain, which is how the codes outlive this
    // block. The earlier engine's handle is released at the closing brace, before the model's
    // engine is built.
    earlier->core().storeCableReceiveCode(cable);
    wireless = earlier->core().makeReceiveCode();
  }
  MacTransfer model(nullptr, bench.makeEngine(relay.origin(), relay.clientOptions()),
                    bench.setup(relay.origin()));
  // Building the model publishes no code; that is left to load().
  EXPECT_FALSE(model.cableReceiveCode());

  // A QCoro task starts running when it is called, not when it is awaited, so the first load is
  // already under way when the second is called.
  QCoro::Task<void> first = model.load();
  // A second load returns at once, even while the first still waits for the engine.
  QCoro::Task<void> second = model.load();
  EXPECT_TRUE(second.isReady());
  awaitTask(std::move(first)).get();

  EXPECT_EQ(model.cableReceiveCode(), QString::fromStdString(cable));
  EXPECT_EQ(model.wirelessReceiveCode(), QString::fromStdString(wireless));
  // Adopting a stored code does not switch receiving on. ModelBench cleared the settings, so no
  // preference asks for it.
  EXPECT_FALSE(model.wirelessReceiveEnabled());
}

// Fault: building the engine listed every folder ever received on the GUI thread, before the
// window's first frame, to remove what a killed restore had left.
TEST_F(MacTransferEngineTest, TheModelRemovesAbandonedStagingOnlyWhenAskedAfterStartUp) {
  const std::filesystem::path killed =
      bench.support() / "received" / ".tindrel-00000000-0000-4000-8000-000000000000";
  // Created before the engine and the model, so a removal during construction or load would show
  // in the first check.
  std::filesystem::create_directories(killed);
  MacTransfer model(nullptr, bench.makeEngine(), bench.setup());
  awaitTask(model.load()).get();
  EXPECT_TRUE(std::filesystem::exists(killed)) << "removed while the model was built or loaded";

  awaitTask(model.removeAbandonedStaging()).get();
  EXPECT_FALSE(std::filesystem::exists(killed));
}

TEST_F(MacTransferEngineTest, LoadInLocalNetworkModeAdoptsOnlyTheCableCode) {
  const std::string cable = "TD1C." + formats::encodeBase64Url(platform::randomKey256());
  // With no origin given, the engine and the model are both in local network mode.
  const auto engine = bench.makeEngine();
  engine->core().storeCableReceiveCode(cable);
  MacTransfer model(nullptr, engine, bench.setup());
  awaitTask(model.load()).get();
  EXPECT_EQ(model.cableReceiveCode(), QString::fromStdString(cable));
  EXPECT_FALSE(model.wirelessReceiveCode());
}

// One row of the table: the setting as typed and the origin expected from it, where nullopt stands
// for the local network.
struct OriginSettingCase {
  const char* name;
  const char* setting;
  std::optional<std::string> origin;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OriginSettingCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const OriginSettingCase& c, std::ostream* out) { *out << c.name; }

class ConfiguredRelayOrigin : public ::testing::TestWithParam<OriginSettingCase> {};

// An origin typed without "https://" switched the app to the local network without a word.
TEST_P(ConfiguredRelayOrigin, OnlyAnEmptySettingMeansTheLocalNetwork) {
  EXPECT_EQ(relayOrigin(GetParam().setting), GetParam().origin);
}

// Whitespace alone counts as empty, while any other text comes back unchanged, even the trailing
// slash. The lambda turns `name` into the test's suffix, as in
// OnlyAnEmptySettingMeansTheLocalNetwork/Blank, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfiguredRelayOrigin,
    ::testing::Values(OriginSettingCase{"Empty", "", std::nullopt},
                      OriginSettingCase{"Blank", " \t ", std::nullopt},
                      OriginSettingCase{"Https", "https://relay.example/",
                                        "https://relay.example/"},
                      // Kept, so that every relay call asks for the relay to be configured.
                      OriginSettingCase{"WithoutScheme", "relay.example", "relay.example"},
                      OriginSettingCase{"SchemeWithoutHost", "https://", "https://"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacTransferAccountTest, WirelessRequiresPlanFollowsTheAccountsVerification) {
  const auto account = linkedAccount();
  MacTransfer model(account.get(), bench.makeEngine(), bench.setup());
  int changes = 0;
  QObject::connect(&model, &MacTransfer::wirelessRequiresPlanChanged, [&changes] { ++changes; });
  // Linked but not yet checked.
  EXPECT_TRUE(model.wirelessRequiresPlan());
  // The account has not changed since the model was built, so this refresh must not emit the
  // signal.
  awaitTask(model.refresh()).get();
  EXPECT_EQ(changes, 0);

  awaitTask(account->refresh(true)).get();
  ASSERT_TRUE(account->linkVerified());
  awaitTask(model.refresh()).get();
  EXPECT_FALSE(model.wirelessRequiresPlan());
  // A second refresh with the same verification: the count of 1 below covers both calls, so the
  // repeat was silent.
  awaitTask(model.refresh()).get();
  EXPECT_EQ(changes, 1);

  // The way back, from verified to unverified, has to announce itself too, which takes the count
  // from 1 to 2.
  nextCheckUnverified();
  awaitTask(account->refresh(true)).get();
  ASSERT_FALSE(account->linkVerified());
  awaitTask(model.refresh()).get();
  EXPECT_TRUE(model.wirelessRequiresPlan());
  EXPECT_EQ(changes, 2);
}

TEST_F(MacTransferAccountTest, RefreshSwitchesLocalReceivingOffAndOnWithTheVerification) {
  // The receiver listens on loopback; its code names a lab address that nothing here connects to.
  const auto engine = bench.makeEngine(std::nullopt, {}, testing::loopbackReceiverOptions());
  // Set after the bench exists, because ModelBench's constructor clears the settings, and before
  // load(), so the missing verification is the only thing holding receiving back.
  QSettings().setValue(MacTransfer::kReceiveInBackgroundKey, true);
  const auto account = linkedAccount();
  MacTransfer model(account.get(), engine, bench.setup());
  awaitTask(model.load()).get();
  // The account is not verified yet, so load did not open receiving.
  EXPECT_FALSE(model.wirelessReceiveCode());

  awaitTask(account->refresh(true)).get();
  awaitTask(model.refresh()).get();
  // Receiving opens in work that may outlast refresh(), so the test runs the event loop until the
  // model is both enabled and idle.
  ASSERT_TRUE(pumpUntil([&] { return model.wirelessReceiveEnabled() && !model.isBusy(); }));
  ASSERT_TRUE(model.wirelessReceiveCode());
  const QString first = *model.wirelessReceiveCode();
  EXPECT_TRUE(first.startsWith(QStringLiteral("TD2L.0a4d0002")));
  // Kept across the switch-off, so the same receiver can be seen live here and stopped further
  // down.
  const auto serving = engine->core().receiverServing(first.toStdString());
  ASSERT_TRUE(serving);
  EXPECT_TRUE(serving->isLive());

  nextCheckUnverified();
  awaitTask(account->refresh(true)).get();
  awaitTask(model.refresh()).get();
  EXPECT_TRUE(model.wirelessRequiresPlan());
  EXPECT_FALSE(model.wirelessReceiveEnabled());
  // The code stays published for the reopening, and the preference is untouched.
  EXPECT_EQ(model.wirelessReceiveCode(), first);
  EXPECT_TRUE(QSettings().value(MacTransfer::kReceiveInBackgroundKey).toBool());
  EXPECT_FALSE(serving->isLive());
  ASSERT_TRUE(pumpUntil([&] { return !model.isBusy(); }));

  awaitTask(account->refresh(true)).get();
  awaitTask(model.refresh()).get();
  ASSERT_TRUE(pumpUntil([&] { return model.wirelessReceiveEnabled() && !model.isBusy(); }));
  ASSERT_TRUE(model.wirelessReceiveCode());
  // Reopening makes a new code instead of reviving the one that stayed published while receiving
  // was off.
  EXPECT_NE(*model.wirelessReceiveCode(), first);
  EXPECT_FALSE(model.notice());
}

TEST_F(MacTransferAccountTest, AnEndedLinkSwitchesReceivingOffAndRelinkingGivesANewCode) {
  const auto engine = bench.makeEngine(std::nullopt, {}, testing::loopbackReceiverOptions());
  QSettings().setValue(MacTransfer::kReceiveInBackgroundKey, true);
  const auto account = linkedAccount();
  // Verified before the model exists, so load() alone opens receiving, with no model refresh
  // needed.
  awaitTask(account->refresh(true)).get();
  ASSERT_TRUE(account->linkVerified());
  MacTransfer model(account.get(), engine, bench.setup());
  awaitTask(model.load()).get();
  ASSERT_TRUE(pumpUntil([&] { return model.wirelessReceiveEnabled() && !model.isBusy(); }));
  const QString first = model.wirelessReceiveCodeText();
  ASSERT_FALSE(first.isEmpty());

  // The service identifies the link to end by its device secret, which linkedAccount() wrote under
  // this same name.
  const auto secret = accountKeychain->read(account::DeviceSecretKeychain::kService, "Production");
  ASSERT_TRUE(secret);
  service.endLink(*secret);
  awaitTask(account->refresh(true)).get();
  // Unlike a pending answer, which leaves the account linked but unverified, an ended link makes
  // the account drop the link itself.
  ASSERT_FALSE(account->linked());
  awaitTask(model.refresh()).get();
  EXPECT_FALSE(model.wirelessReceiveEnabled());
  EXPECT_EQ(model.wirelessReceiveCodeText(), first);
  EXPECT_TRUE(QSettings().value(MacTransfer::kReceiveInBackgroundKey).toBool());
  EXPECT_EQ(model.receiveStatus(), QStringLiteral("Link an account for Wi-Fi"));
  // The engine still finds the receiver by its old code after the switch-off, so the test checks
  // that it is no longer live, not that it is gone.
  const auto serving = engine->core().receiverServing(first.toStdString());
  ASSERT_TRUE(serving);
  EXPECT_FALSE(serving->isLive());
  // Lets work started by the refresh finish before the code is compared again, since a late change
  // would otherwise be missed.
  ASSERT_TRUE(pumpUntil([&] { return !model.isBusy(); }));
  EXPECT_EQ(model.wirelessReceiveCodeText(), first) << "the due check changed the code";

  // Linked again, as the account card does it.
  awaitTask(account->startLink()).get();
  ASSERT_TRUE(account->link());
  ASSERT_TRUE(service.approve(account->link()->userCode.toStdString()));
  awaitTask(account->refresh(true)).get();
  ASSERT_TRUE(account->linkVerified());
  awaitTask(model.refresh()).get();
  ASSERT_TRUE(pumpUntil([&] { return model.wirelessReceiveEnabled() && !model.isBusy(); }));
  EXPECT_NE(model.wirelessReceiveCodeText(), first);
  EXPECT_TRUE(model.wirelessReceiveCodeText().startsWith(QStringLiteral("TD2L.")));
  EXPECT_EQ(model.receiveStatus(), QStringLiteral("Ready to receive files"));
  EXPECT_FALSE(model.notice());
}

TEST_F(MacTransferEngineTest, SyncLocalStatePublishesTheReceiversPinStateOnlyWhenItChanges) {
  const auto engine = bench.makeEngine(std::nullopt, {}, testing::loopbackReceiverOptions());
  MacTransfer model(nullptr, engine, bench.setup());
  int changes = 0;
  // One counter serves all three signals, so a total of 1 proves that exactly one of them fired,
  // once.
  for (const auto signal : {&MacTransfer::pinArmedChanged, &MacTransfer::hostedPINChanged,
                            &MacTransfer::wirelessPeerCodeChanged})
    QObject::connect(&model, signal, [&changes] { ++changes; });

  // No receiver: nothing linked, nothing armed, nothing announced.
  awaitTask(model.syncLocalState()).get();
  EXPECT_FALSE(model.wirelessPeerCode());
  EXPECT_FALSE(model.pinArmed());
  EXPECT_FALSE(model.hostedPIN());
  EXPECT_EQ(changes, 0);

  // Arms the core directly, behind the model's back; the model learns of it from syncLocalState().
  // Only pinArmed changes, hence a single signal.
  engine->core().armPINPairing();
  awaitTask(model.syncLocalState()).get();
  EXPECT_TRUE(model.pinArmed());
  EXPECT_FALSE(model.wirelessPeerCode());
  EXPECT_EQ(changes, 1);
  // Nothing has changed since the last sync, so the count must stay at 1.
  awaitTask(model.syncLocalState()).get();
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tindrel::controller
