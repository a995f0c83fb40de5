// The user's operations on the real engine: sends by relay and cable with the allowance around
// them, checks for files, importing cable packages and making codes, against the relay and
// account-service doubles on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSettings>
#include <QUrl>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "account/double/AccountServiceDouble.h"
#include "account/link/AwaitTask.h"
#include "account/link/DeviceSecretKeychain.h"
#include "account/link/MacAccount.h"
#include "controller/ControllerTestSupport.h"
#include "controller/MacTransfer.h"
#include "controller/files/FakeFileDialogs.h"
#include "controller/files/FakeWorkspace.h"
#include "core/UnrecordedReceipts.h"
#include "formats/Base64Url.h"
#include "formats/FileStamp.h"
#include "formats/PackageFormat.h"
#include "formats/PairCode.h"
#include "lan/LANError.h"
#include "platform/crypto/SecureRandom.h"
#include "relay/RelayDouble.h"
#include "support/LabAddress.h"
#include "support/ScriptedKeychain.h"

namespace tindrel::controller {
namespace {

namespace fs = std::filesystem;
using tindrel::testing::AccountServiceDouble;
using tindrel::testing::awaitTask;
using tindrel::testing::pumpUntil;
using tindrel::testing::RelayDouble;

constexpr char kReservePath[] = "/api/tindrel/allowance/reserve";
constexpr char kSettlePath[] = "/api/tindrel/allowance/settle";
constexpr char kContentPath[] = "/api/sessions/[^/]+/files/[^/]+/content";

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

class MacTransferOperationsTest : public ::testing::Test {
 protected:
  account::MacDeviceAccountAPI api() const {
    return account::MacDeviceAccountAPI(
        account::AccountEnvironment::production,
        QUrl(QString::fromStdString(service.deviceLinkBase())),
        {service.client(), &sender.clock, [] { return QStringLiteral("Lab"); }});
  }

  // Linked and verified at the account double.
  std::unique_ptr<account::MacAccount> verifiedAccount() {
    const auto link = awaitTask(api().start()).get();
    service.approve(link.userCode.toStdString());
    accountKeychain->write(account::DeviceSecretKeychain::kService, "Production",
                           link.deviceSecret.toStdString());
    auto made = std::make_unique<account::MacAccount>(api(), accountKeychain, sender.clock);
    awaitTask(made->keychainRead());
    awaitTask(made->refresh(true));
    EXPECT_TRUE(made->linkVerified());
    return made;
  }

  std::unique_ptr<MacTransfer> relayModel(tindrel::testing::ModelBench& bench) {
    MacTransferSetup setup = bench.setup(relay.origin());
    setup.dialogs = dialogs;
    setup.workspace = workspace;
    return std::make_unique<MacTransfer>(
        account.get(), bench.makeEngine(relay.origin(), relay.clientOptions()), std::move(setup));
  }

  static void select(MacTransfer& model, const std::vector<fs::path>& files) {
    QList<MacTransferFile> chosen;
    for (const fs::path& file : files) chosen.push_back(MacTransferFile::fromPath(file));
    model.setSelected(std::move(chosen));
  }

  static bool settles(MacTransfer& model) {
    return pumpUntil([&] { return !model.isBusy(); });
  }

  // A wireless receive code made by the receiving model.
  QString receiveCode() {
    receiverModel->createPairingCode(MacMethod::wireless);
    EXPECT_TRUE(settles(*receiverModel));
    EXPECT_TRUE(receiverModel->wirelessReceiveCode());
    return receiverModel->wirelessReceiveCodeText();
  }

  // A third device's engine sending through the same relay, its work folder under `folder`.
  std::shared_ptr<EngineBundle> thirdEngine(const fs::path& folder) {
    core::TindrelPairedCoreConfiguration configuration;
    configuration.origin = relay.origin();
    configuration.work = folder / "work";
    return makeEngineBundle(configuration,
                            std::make_shared<platform::http::CurlHttpClient>(relay.clientOptions()),
                            std::make_shared<tindrel::testing::InMemoryKeychain>());
  }

  // The room and token of `code` with another key: what is sent with it is sealed for a code
  // the receiver of `code` does not hold.
  static std::string codeWithAnotherKey(const QString& code) {
    const auto parsed = formats::PairCode::parse(code.toStdString());
    return "TD1W." + *parsed.room + "." + *parsed.token + "." +
           formats::encodeBase64Url(platform::randomKey256());
  }

  // A third device sends "forged.txt" sealed for another key of `code`, then "good.txt" to
  // `code` itself.
  void sendForgedThenGood(const QString& code, const fs::path& folder) {
    const auto engine = thirdEngine(folder);
    const fs::path pick = folder / "pick";
    engine->core().sendFiles(codeWithAnotherKey(code), {writeFile(pick / "forged.txt", "forged")},
                             {}, {});
    engine->core().sendFiles(code.toStdString(), {writeFile(pick / "good.txt", "good")}, {}, {});
  }

  // One 503 on the good package's one range, which the forged package's differs from by its
  // length.
  void failTheGoodPackagesRangeOnce() {
    RelayDouble::Fault busy{"GET",
                            "/api/sessions/.*/files/.*/content",
                            RelayDouble::FaultKind::reply,
                            503,
                            "",
                            "text/plain",
                            {},
                            1};
    busy.range = "bytes=0-" + std::to_string(formats::estimatedPackageSize(4) - 1);
    relay.addFault(busy);
  }

  // The settlements of the one reservation this test made. Receipts of earlier tests in the
  // same process may be settled beside them; they do not count here.
  std::vector<nlohmann::json> settlements() const {
    std::vector<nlohmann::json> bodies;
    const auto reserves = service.requestsTo(kReservePath);
    if (reserves.empty()) return bodies;
    const auto id = nlohmann::json::parse(reserves.back().body).at("transferId");
    for (const auto& request : service.requestsTo(kSettlePath)) {
      auto body = nlohmann::json::parse(request.body);
      if (body.at("transferId") == id) bodies.push_back(std::move(body));
    }
    return bodies;
  }

 public:
  tindrel::testing::ModelBench sender;
  tindrel::testing::ModelBench receiver;
  AccountServiceDouble service{sender.clock};
  RelayDouble relay;
  std::shared_ptr<controller::testing::FakeFileDialogs> dialogs =
      std::make_shared<controller::testing::FakeFileDialogs>();
  std::shared_ptr<controller::testing::FakeWorkspace> workspace =
      std::make_shared<controller::testing::FakeWorkspace>();
  std::shared_ptr<tindrel::testing::InMemoryKeychain> accountKeychain =
      std::make_shared<tindrel::testing::InMemoryKeychain>();
  std::unique_ptr<account::MacAccount> account = verifiedAccount();
  std::unique_ptr<MacTransfer> receiverModel = relayModel(receiver);
  std::unique_ptr<MacTransfer> senderModel = relayModel(sender);
};

TEST_F(MacTransferOperationsTest, RelayRoundTripReservesOnceAndRestoresIdenticalFiles) {
  const QString code = receiveCode();
  ASSERT_TRUE(code.startsWith(QStringLiteral("TD1W.")));
  const fs::path empty = writeFile(sender.dir.path() / "pick" / "empty.txt", "");
  std::string big(9 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
  const fs::path large = writeFile(sender.dir.path() / "pick" / "large.bin", big);

  // Surrounding blanks are trimmed before the code is read.
  senderModel->setSendCode(QStringLiteral("  ") + code + QStringLiteral("\n"));
  select(*senderModel, {empty, large});
  senderModel->send(MacMethod::wireless, account->allowance());
  ASSERT_TRUE(senderModel->isBusy());
  ASSERT_TRUE(settles(*senderModel));
  EXPECT_EQ(senderModel->noticeText(), MacTransfer::kSentThroughRelay);
  EXPECT_FALSE(senderModel->noticeIsError());
  EXPECT_EQ(senderModel->activeOutcome(), QStringLiteral("finished"));

  const auto reserves = service.requestsTo(kReservePath);
  ASSERT_EQ(reserves.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(reserves[0].body).at("bytes").get<std::int64_t>(),
            static_cast<std::int64_t>(big.size()));
  ASSERT_TRUE(
      pumpUntil([&] { return service.openReservations().empty() && !settlements().empty(); }));
  ASSERT_EQ(settlements().size(), 1u);
  EXPECT_TRUE(settlements()[0].at("completed").get<bool>());
  ASSERT_EQ(senderModel->records().size(), 1);
  EXPECT_EQ(senderModel->records()[0].names, (QStringList{"empty.txt", "large.bin"}));

  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(), QStringLiteral("2 files ready to open."));
  ASSERT_EQ(receiverModel->restored().size(), 2);
  std::map<QString, std::string> got;
  for (const auto& file : receiverModel->restored())
    got[file.name] = contentOf(file.url.toLocalFile().toStdString());
  EXPECT_EQ(got[QStringLiteral("empty.txt")], "");
  EXPECT_TRUE(got[QStringLiteral("large.bin")] == big);
  ASSERT_EQ(receiverModel->records().size(), 1);
  EXPECT_EQ(receiverModel->records()[0].direction, QStringLiteral("Receive"));

  // Nothing new: whatever the relay still lists was restored already and is not recorded again.
  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_TRUE(receiverModel->noticeText() == QStringLiteral("No new files yet.") ||
              receiverModel->noticeText() == QStringLiteral("You already have these files."))
      << receiverModel->noticeText().toStdString();
  EXPECT_FALSE(receiverModel->noticeIsError());
  EXPECT_EQ(receiverModel->records().size(), 1);
}

// Fault: a package sealed for another code ended every check before the files behind it, so
// they never arrived and "Check for files" failed for good.
TEST_F(MacTransferOperationsTest, ACheckThatRefusedAPackageReceivesTheOthersAndEndsAsFailed) {
  const QString code = receiveCode();
  tindrel::testing::TempDir third;
  sendForgedThenGood(code, third.path());

  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(),
            QStringLiteral("The package was altered or created for a different pairing code."));
  EXPECT_TRUE(receiverModel->noticeIsError());
  EXPECT_EQ(receiverModel->activeOutcome(), QStringLiteral("failed"));
  EXPECT_TRUE(receiverModel->wirelessRestoreFailed());
  ASSERT_EQ(receiverModel->restored().size(), 1);
  EXPECT_EQ(receiverModel->restored()[0].name, QStringLiteral("good.txt"));
  EXPECT_EQ(contentOf(receiverModel->restored()[0].url.toLocalFile().toStdString()), "good");
  ASSERT_EQ(receiverModel->records().size(), 1);
  EXPECT_EQ(receiverModel->records()[0].direction, QStringLiteral("Receive"));
  EXPECT_EQ(receiverModel->records()[0].names, QStringList{QStringLiteral("good.txt")});
  ASSERT_TRUE(receiverModel->transferProgress());
  const auto& entries = receiverModel->transferProgress()->files;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].phase, "Could not verify");
  EXPECT_EQ(entries[1].phase, "Restored");
  EXPECT_EQ(receiverModel->transferProgress()->phase, "Could not verify");

  // The refused package is passed by from now on: the next check ends as a plain one.
  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(), QStringLiteral("You already have these files."));
  EXPECT_FALSE(receiverModel->noticeIsError());
  EXPECT_EQ(receiverModel->activeOutcome(), QStringLiteral("finished"));
  EXPECT_FALSE(receiverModel->wirelessRestoreFailed());
  EXPECT_EQ(receiverModel->records().size(), 1);
}

// Fault pinned: a receive folder that refused the restore read "Tindrel does not have permission
// to open the file.", as if a file could not be read.
TEST_F(MacTransferOperationsTest, ACheckThatCannotSaveIntoTheReceiveFolderSaysSoAndNamesIt) {
  const QString code = receiveCode();
  tindrel::testing::TempDir third;
  const auto engine = thirdEngine(third.path());
  engine->core().sendFiles(code.toStdString(), {writeFile(third.path() / "pick" / "a.txt", "a")},
                           {}, {});

  const fs::path received = receiver.support() / "received";
  const QString cannotSave = QStringLiteral("Tindrel cannot save files in “") +
                             QString::fromStdString(received.string()) +
                             QStringLiteral("”. Check that you can write to that folder.");
  struct Blocker {
    const char* name;
    std::function<void()> block;
    bool heldBackByPermissions;  // root writes anyway
  };
  const Blocker blockers[] = {
      {"a file where the folder must be",
       [&] {
         fs::remove_all(received);
         writeFile(received, "");
       },
       false},
      {"a read-only folder",
       [&] {
         fs::remove_all(received);
         fs::create_directories(received);
         fs::permissions(received, fs::perms::owner_read | fs::perms::owner_exec);
       },
       true},
  };
  for (const Blocker& blocker : blockers) {
    SCOPED_TRACE(blocker.name);
    if (blocker.heldBackByPermissions && ::geteuid() == 0) continue;
    blocker.block();
    receiverModel->checkForFiles(false);
    ASSERT_TRUE(settles(*receiverModel));
    EXPECT_EQ(receiverModel->noticeText(), cannotSave);
    EXPECT_TRUE(receiverModel->noticeIsError());
    EXPECT_TRUE(receiverModel->restored().isEmpty());
    fs::permissions(received, fs::perms::owner_all);
    fs::remove_all(received);
  }

  // Nothing was given up: once the folder can be written, the file arrives.
  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_FALSE(receiverModel->noticeIsError()) << receiverModel->noticeText().toStdString();
  ASSERT_EQ(receiverModel->restored().size(), 1);
  EXPECT_EQ(contentOf(receiverModel->restored()[0].url.toLocalFile().toStdString()), "a");
}

// Fault: a refusal followed in the same check by another failure was remembered and then
// lost: that failure's text ended the check, and the next one passed the refused package by
// and read as a plain success, so the user never learned that something did not arrive.
TEST_F(MacTransferOperationsTest, ARefusalCutOffByALaterFailureIsToldByTheNextCheck) {
  const QString code = receiveCode();
  tindrel::testing::TempDir third;
  sendForgedThenGood(code, third.path());
  failTheGoodPackagesRangeOnce();

  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(),
            QStringLiteral("The wireless relay could not complete this request."));
  EXPECT_TRUE(receiverModel->noticeIsError());
  EXPECT_TRUE(receiverModel->restored().isEmpty());

  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(),
            QStringLiteral("The package was altered or created for a different pairing code."));
  EXPECT_TRUE(receiverModel->noticeIsError());
  EXPECT_EQ(receiverModel->activeOutcome(), QStringLiteral("failed"));
  ASSERT_EQ(receiverModel->restored().size(), 1);
  EXPECT_EQ(receiverModel->restored()[0].name, QStringLiteral("good.txt"));
  ASSERT_EQ(receiverModel->records().size(), 1);
  EXPECT_EQ(receiverModel->records()[0].names, QStringList{QStringLiteral("good.txt")});

  // Told once: from now on the refused package is passed by.
  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(), QStringLiteral("You already have these files."));
  EXPECT_FALSE(receiverModel->noticeIsError());
  EXPECT_FALSE(receiverModel->wirelessRestoreFailed());
  EXPECT_EQ(receiverModel->records().size(), 1);
}

// Fault: a stop that came after the engine's last look at the check showed "Transfer stopped."
// in place of the refusal, which the engine had already counted as told: every later check
// passed the refused package by in silence, and the user never learned it did not arrive.
TEST_F(MacTransferOperationsTest, ARefusalHiddenByALateStopIsToldByTheNextCheckAndOnlyOnce) {
  const QString code = receiveCode();
  tindrel::testing::TempDir third;
  sendForgedThenGood(code, third.path());
  failTheGoodPackagesRangeOnce();
  const QString refused =
      QStringLiteral("The package was altered or created for a different pairing code.");

  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(),
            QStringLiteral("The wireless relay could not complete this request."));

  // Stop as the good file shows "Restored": the engine has looked at its stop for the last time.
  const QMetaObject::Connection stopOnceRestored =
      QObject::connect(receiverModel.get(), &MacTransfer::transferProgressChanged, [&] {
        const auto& shown = receiverModel->transferProgress();
        if (shown && shown->files.size() == 2 && shown->files[1].phase == "Restored")
          receiverModel->stopOperation();
      });
  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  QObject::disconnect(stopOnceRestored);
  EXPECT_EQ(receiverModel->noticeText(), QStringLiteral("Transfer stopped."));
  EXPECT_EQ(receiverModel->activeOutcome(), QStringLiteral("stopped"));
  ASSERT_EQ(receiverModel->restored().size(), 1);
  EXPECT_EQ(receiverModel->restored()[0].name, QStringLiteral("good.txt"));

  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(), refused);
  EXPECT_TRUE(receiverModel->noticeIsError());
  EXPECT_EQ(receiverModel->activeOutcome(), QStringLiteral("failed"));
  EXPECT_EQ(receiverModel->records().size(), 1) << "the good file is recorded once";

  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(), QStringLiteral("You already have these files."));
  EXPECT_FALSE(receiverModel->noticeIsError());
  EXPECT_EQ(receiverModel->activeOutcome(), QStringLiteral("finished"));
}

struct SendFailure {
  const char* name;
  // Scripts the doubles before the send.
  std::function<void(MacTransferOperationsTest&, AccountServiceDouble&, RelayDouble&)> arrange;
  // Once a held request is reached: what happens meanwhile. None: nothing is held.
  std::function<bool(AccountServiceDouble&, RelayDouble&)> held;
  std::function<void(MacTransfer&, const fs::path&, AccountServiceDouble&, RelayDouble&)> meanwhile;
  QString notice;
  bool isError;
  // Whether a reservation was made, which must then end settled as not completed, once.
  bool reserved;
  bool relayReached;
};

class SendFailureTest : public MacTransferOperationsTest,
                        public ::testing::WithParamInterface<SendFailure> {};

TEST_P(SendFailureTest, EndsWithItsTextAndSettlesWhatItReserved) {
  const SendFailure& failure = GetParam();
  const QString code = receiveCode();
  const std::size_t relayBefore = relay.requests().size();
  failure.arrange(*this, service, relay);
  const fs::path file = writeFile(sender.dir.path() / "pick" / "a.txt", "ten bytes!");
  senderModel->setSendCode(code);
  select(*senderModel, {file});
  senderModel->send(MacMethod::wireless, account->allowance());
  if (failure.held) {
    ASSERT_TRUE(pumpUntil([&] { return failure.held(service, relay); }));
    failure.meanwhile(*senderModel, file, service, relay);
  }
  ASSERT_TRUE(settles(*senderModel));
  relay.release();
  service.release();

  // An empty expected text: the engine's own, whatever it says.
  if (failure.notice.isEmpty())
    EXPECT_FALSE(senderModel->noticeText().isEmpty());
  else
    EXPECT_EQ(senderModel->noticeText(), failure.notice);
  EXPECT_EQ(senderModel->noticeIsError(), failure.isError);
  EXPECT_TRUE(senderModel->records().isEmpty());
  EXPECT_EQ(relay.requests().size() > relayBefore, failure.relayReached);
  if (failure.reserved) {
    ASSERT_EQ(service.requestsTo(kReservePath).size(), 1u);
    ASSERT_TRUE(
        pumpUntil([&] { return service.openReservations().empty() && !settlements().empty(); }));
    ASSERT_EQ(settlements().size(), 1u);
    EXPECT_FALSE(settlements()[0].at("completed").get<bool>());
  } else {
    EXPECT_TRUE(service.openReservations().empty());
  }
}

const auto relayUploads = [](AccountServiceDouble&, RelayDouble& relay) {
  for (const auto& request : relay.requests())
    if (request.method == "PUT" && request.path.find("/content") != std::string::npos) return true;
  return false;
};

INSTANTIATE_TEST_SUITE_P(
    Cases, SendFailureTest,
    ::testing::Values(
        SendFailure{"ReservationRefused",
                    [](auto&, AccountServiceDouble& service, RelayDouble&) {
                      AccountServiceDouble::Allowance small;
                      small.remainingBytes = 5;
                      service.setAllowance(small);
                    },
                    nullptr, nullptr,
                    QStringLiteral("This batch exceeds your wireless allowance. Send fewer files, "
                                   "check your plan in Settings, or use a cable."),
                    true, false, false},
        SendFailure{"RelayErrorMidUpload",
                    [](auto&, AccountServiceDouble&, RelayDouble& relay) {
                      relay.addFault({"PUT", kContentPath, RelayDouble::FaultKind::reply, 500,
                                      R"({"error":"storage_failed"})", "application/json",
                                      std::nullopt, -1});
                    },
                    nullptr, nullptr, QString(), true, true, true},
        SendFailure{
            "StopWhileUploadHeld",
            [](auto&, AccountServiceDouble&, RelayDouble& relay) {
              relay.addFault({"PUT",
                              kContentPath,
                              RelayDouble::FaultKind::hold,
                              0,
                              {},
                              "application/json",
                              std::nullopt,
                              -1});
            },
            relayUploads,
            [](MacTransfer& model, const fs::path&, auto&, auto&) { model.stopOperation(); },
            QStringLiteral("Transfer stopped."), false, true, true},
        SendFailure{"FileChangedBetweenTheTotals",
                    [](auto&, AccountServiceDouble& service, RelayDouble&) {
                      service.addFault(AccountServiceDouble::Fault::hold(kReservePath));
                    },
                    [](AccountServiceDouble& service, RelayDouble&) {
                      return service.count(kReservePath) > 0;
                    },
                    [](MacTransfer&, const fs::path& file, AccountServiceDouble& service, auto&) {
                      std::ofstream(file, std::ios::app) << "more";
                      service.release();
                    },
                    MacTransfer::kSelectionChanged, true, true, false},
        SendFailure{
            "AllowanceOffWithAnExpiredPlan",
            [](MacTransferOperationsTest& test, AccountServiceDouble& service, RelayDouble&) {
              AccountServiceDouble::Entitlement lapsed;
              lapsed.expiresAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       tindrel::testing::kTestNow.time_since_epoch())
                                       .count() -
                                   1000;
              service.setEntitlement(lapsed);
              awaitTask(test.account->refresh(true));
              service.addFault(AccountServiceDouble::Fault::reply(
                  "/api/tindrel/allowance/.*", 404, R"({"error":"allowance_disabled"})", -1));
            },
            nullptr, nullptr,
            QStringLiteral("Couldn’t verify wireless allowance. Check your internet "
                           "connection or transfer with a cable."),
            true, false, false}),
    [](const ::testing::TestParamInfo<SendFailure>& info) { return std::string(info.param.name); });

// Fault pinned: a chosen file deleted before a cable send read "The operation couldn’t be
// completed.".
TEST_F(MacTransferOperationsTest, AChosenFileDeletedBeforeACableSendIsNamedInTheNotice) {
  receiverModel->createPairingCode(MacMethod::cable);
  ASSERT_TRUE(settles(*receiverModel));
  const fs::path kept = writeFile(sender.dir.path() / "pick" / "kept.txt", "still here");
  const fs::path gone = writeFile(sender.dir.path() / "pick" / "gone.txt", "deleted meanwhile");
  senderModel->setSendCode(receiverModel->cableReceiveCodeText());
  select(*senderModel, {kept, gone});
  fs::remove(gone);
  senderModel->send(MacMethod::cable, nullptr);
  ASSERT_TRUE(settles(*senderModel));
  EXPECT_EQ(senderModel->noticeText(),
            QStringLiteral("The file “gone.txt” could not be found. It may have been moved or "
                           "deleted."));
  EXPECT_TRUE(senderModel->noticeIsError());
  ASSERT_TRUE(senderModel->activeTransfer());
  EXPECT_EQ(senderModel->activeTransfer()->outcome, MacActiveTransfer::Outcome::failed);
  EXPECT_TRUE(senderModel->records().isEmpty());
}

TEST_F(MacTransferOperationsTest, CablePackagesImportOnlyWithTheCurrentCodeAndOnlyAsPackages) {
  receiverModel->createPairingCode(MacMethod::cable);
  ASSERT_TRUE(settles(*receiverModel));
  const QString first = receiverModel->cableReceiveCodeText();
  // A dialog opened for the first code, answered only after the code was replaced.
  receiverModel->openPackages();
  ASSERT_EQ(dialogs->pendingOpen.size(), 1u);
  receiverModel->createPairingCode(MacMethod::cable);
  ASSERT_TRUE(settles(*receiverModel));
  const QString code = receiverModel->cableReceiveCodeText();
  for (const QString& made : {first, code}) {
    ASSERT_EQ(made.size(), 48);
    ASSERT_TRUE(made.startsWith(QStringLiteral("TD1C.")));
    EXPECT_TRUE(formats::decodeKey256Base64Url(made.mid(5).toStdString()));
  }
  EXPECT_NE(first, code);
  EXPECT_EQ(receiverModel->engine()->core().currentReceiveCode(core::CodeKind::cable),
            code.toStdString());

  const fs::path one = writeFile(sender.dir.path() / "pick" / "one.txt", "first file");
  const fs::path two = writeFile(sender.dir.path() / "pick" / "two.txt", "second file");
  senderModel->setSendCode(code);
  select(*senderModel, {one, two});
  // A cable code given to a wireless send is refused before anything runs.
  senderModel->send(MacMethod::wireless, account->allowance());
  EXPECT_FALSE(senderModel->isBusy());
  EXPECT_EQ(senderModel->noticeText(), MacTransfer::kDifferentMethod);
  senderModel->send(MacMethod::cable, nullptr);
  ASSERT_TRUE(settles(*senderModel));
  ASSERT_EQ(senderModel->noticeText(), MacTransfer::kPackagesReady);
  ASSERT_FALSE(senderModel->packages().isEmpty());
  QList<QUrl> packages;
  for (const auto& package : senderModel->packages()) packages.push_back(package.url);
  ASSERT_EQ(senderModel->records().size(), 1);
  EXPECT_EQ(senderModel->records()[0].files, packages);
  EXPECT_EQ(senderModel->records()[0].names, (QStringList{"one.txt", "two.txt"}));
  EXPECT_TRUE(service.requestsTo(kReservePath).empty());

  // The stale dialog's choice is dropped silently.
  receiverModel->setNotice(std::nullopt);
  dialogs->answerOpen(packages);
  EXPECT_FALSE(receiverModel->isBusy());
  EXPECT_FALSE(receiverModel->notice());

  QList<QUrl> mixed = packages;
  mixed.push_back(fileUrl(one));
  receiverModel->openPackages();
  dialogs->answerOpen(mixed);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(),
            QStringLiteral("Choose the encrypted .tindrel packages from the sending device."));
  EXPECT_TRUE(receiverModel->noticeIsError());
  EXPECT_TRUE(receiverModel->restored().isEmpty());

  receiverModel->openPackages();
  EXPECT_EQ(dialogs->openRequests.back().prompt, QStringLiteral("Open Packages"));
  dialogs->answerOpen(packages);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(), QStringLiteral("2 files ready to open."));
  std::map<QString, std::string> got;
  for (const auto& file : receiverModel->restored())
    got[file.name] = contentOf(file.url.toLocalFile().toStdString());
  EXPECT_EQ(got[QStringLiteral("one.txt")], "first file");
  EXPECT_EQ(got[QStringLiteral("two.txt")], "second file");
  ASSERT_EQ(receiverModel->records().size(), 1);
  EXPECT_EQ(receiverModel->records()[0].method, QStringLiteral("Cable"));
}

// Fault: after "New code" a check read only the new code's room, and said "No new files yet."
// while the file sent to the code shown before waited on the relay for good.
TEST_F(MacTransferOperationsTest, AFileSentBeforeNewCodeArrivesAtTheNextCheck) {
  const QString first = receiveCode();
  senderModel->setSendCode(first);
  select(*senderModel, {writeFile(sender.dir.path() / "pick" / "waiting.txt", "waiting")});
  senderModel->send(MacMethod::wireless, account->allowance());
  ASSERT_TRUE(settles(*senderModel));
  ASSERT_EQ(senderModel->noticeText(), MacTransfer::kSentThroughRelay);

  const QString second = receiveCode();
  ASSERT_NE(second, first);
  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(), QStringLiteral("File ready to open."));
  EXPECT_FALSE(receiverModel->noticeIsError());
  ASSERT_EQ(receiverModel->restored().size(), 1);
  EXPECT_EQ(contentOf(receiverModel->restored()[0].url.toLocalFile().toStdString()), "waiting");
  ASSERT_EQ(receiverModel->records().size(), 1);
  EXPECT_EQ(receiverModel->records()[0].names, QStringList{QStringLiteral("waiting.txt")});
}

// Fault: "New code" for the cable overwrote the code the sender had packaged for, and the
// import then failed with "The package was altered or created for a different pairing code."
TEST_F(MacTransferOperationsTest, PackagesMadeForTheEarlierCableCodeImportAfterANewCode) {
  receiverModel->createPairingCode(MacMethod::cable);
  ASSERT_TRUE(settles(*receiverModel));
  senderModel->setSendCode(receiverModel->cableReceiveCodeText());
  select(*senderModel, {writeFile(sender.dir.path() / "pick" / "early.txt", "made early")});
  senderModel->send(MacMethod::cable, nullptr);
  ASSERT_TRUE(settles(*senderModel));
  ASSERT_EQ(senderModel->noticeText(), MacTransfer::kPackagesReady);
  QList<QUrl> packages;
  for (const auto& package : senderModel->packages()) packages.push_back(package.url);

  receiverModel->createPairingCode(MacMethod::cable);
  ASSERT_TRUE(settles(*receiverModel));
  receiverModel->openPackages();
  dialogs->answerOpen(packages);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(), QStringLiteral("File ready to open."));
  EXPECT_FALSE(receiverModel->noticeIsError());
  ASSERT_EQ(receiverModel->restored().size(), 1);
  EXPECT_EQ(contentOf(receiverModel->restored()[0].url.toLocalFile().toStdString()), "made early");
}

// Fault: a stored relay code whose receiver key the keyring had lost was shown again at the
// next start, though no check could ever fetch what was sent to it.
TEST_F(MacTransferOperationsTest, LoadDoesNotOfferARelayCodeWhoseReceiverKeyIsGone) {
  const QString stored = receiveCode();
  const auto room = *formats::PairCode::parse(stored.toStdString()).room;
  receiver.keychain->remove("com.harrowmead.tindrel.pairing", "receiver-" + room);

  const auto restarted = relayModel(receiver);
  awaitTask(restarted->load()).get();
  EXPECT_FALSE(restarted->wirelessReceiveCode()) << "the code whose key is gone is not offered";
  restarted->createPairingCode(MacMethod::wireless);
  ASSERT_TRUE(settles(*restarted));
  ASSERT_TRUE(restarted->wirelessReceiveCode());
  EXPECT_NE(restarted->wirelessReceiveCodeText(), stored);
}

// Fault: a code whose receiver key left the keyring while the window was open stayed on show,
// and every check told the user to create a code beside the code it would not check.
TEST_F(MacTransferOperationsTest, ACheckOfACodeWhoseReceiverKeyIsGoneTakesTheCodeDown) {
  const QString shown = receiveCode();
  const auto room = *formats::PairCode::parse(shown.toStdString()).room;
  receiver.keychain->remove("com.harrowmead.tindrel.pairing", "receiver-" + room);
  receiverModel->checkForFiles(false);
  ASSERT_TRUE(settles(*receiverModel));
  EXPECT_EQ(receiverModel->noticeText(),
            QStringLiteral("Create the wireless receive code on this device first."));
  EXPECT_TRUE(receiverModel->noticeIsError());
  EXPECT_FALSE(receiverModel->wirelessReceiveCode());
  EXPECT_NE(receiveCode(), shown);
}

// Fault: one failed keychain read at "New code" shrank the kept earlier codes to one without a
// word. Now the window tells that the new code could not be made and keeps showing the old one,
// and the next "New code" keeps every earlier code.
TEST_F(MacTransferOperationsTest, ANewCodeTheKeychainFailsIsToldAndTheShownCodeStays) {
  struct Case {
    MacMethod method;
    const char* listItem;
  };
  for (const Case& c :
       {Case{MacMethod::wireless, "earlier-wireless"}, Case{MacMethod::cable, "earlier-cable"}}) {
    SCOPED_TRACE(c.listItem);
    tindrel::testing::TempDir dir;
    const auto keychain = std::make_shared<tindrel::testing::ScriptedKeychain>();
    core::TindrelPairedCoreConfiguration configuration;
    configuration.origin = relay.origin();
    configuration.work = dir.path() / "support";
    MacTransferSetup setup = receiver.setup(relay.origin());
    setup.support = configuration.work;
    const auto engine = makeEngineBundle(
        configuration, std::make_shared<platform::http::CurlHttpClient>(relay.clientOptions()),
        keychain);
    const auto model = std::make_unique<MacTransfer>(account.get(), engine, std::move(setup));
    const auto shownCode = [&] {
      return c.method == MacMethod::wireless ? model->wirelessReceiveCodeText()
                                             : model->cableReceiveCodeText();
    };
    std::vector<QString> made;
    for (int i = 0; i < 2; ++i) {
      model->createPairingCode(c.method);
      ASSERT_TRUE(settles(*model));
      made.push_back(shownCode());
    }

    keychain->failReads(c.listItem);
    model->createPairingCode(c.method);
    ASSERT_TRUE(settles(*model));
    EXPECT_EQ(keychain->failedReads(), 1);
    EXPECT_TRUE(model->noticeIsError());
    EXPECT_EQ(model->noticeText(), QString::fromUtf8(core::TindrelPairedCore::kCodeNotMade));
    EXPECT_EQ(shownCode(), made.back()) << "the code shown still works";

    model->createPairingCode(c.method);
    ASSERT_TRUE(settles(*model));
    EXPECT_NE(shownCode(), made.back());
    const auto earlier = engine->core().readPairingFile(c.listItem);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(*earlier, made[1].toStdString() + "\n" + made[0].toStdString() + "\n");
  }
}

// Receiving over the local network with the receiver on loopback: its code names a lab address
// that nothing here connects to.
class LocalReceiveTest : public MacTransferOperationsTest {
 protected:
  template <typename Model = MacTransfer>
  std::unique_ptr<Model> localModel() {
    lan::LANReceiverOptions options = tindrel::testing::loopbackReceiverOptions();
    options.clock = &receiver.clock;
    // Idle checks on the test clock must not wait for the real 15 s pace.
    options.tickInterval = std::chrono::milliseconds(10);
    return std::make_unique<Model>(account.get(), receiver.makeEngine(std::nullopt, {}, options),
                                   receiver.setup());
  }

  // The receiver reads the fixture's clock: the engine must be gone before the clock is.
  template <typename Model>
  static void release(std::unique_ptr<Model>& model) {
    std::weak_ptr<EngineBundle> bundle = model->engine();
    model.reset();
    EXPECT_TRUE(pumpUntil([&] { return bundle.expired(); }));
  }

  // A package for `code` committed to the spool of its receiver without an arrival being
  // announced, as one left waiting while another operation ran.
  // `sealedFor`, when given, is the secret of another code the package was made for.
  void leaveWaitingPackage(MacTransfer& model, const QString& code, const std::string& name,
                           const std::string& content,
                           std::optional<platform::Key256> sealedFor = std::nullopt) {
    const auto spooling = model.engine()->core().receiverServing(code.toStdString());
    ASSERT_TRUE(spooling);
    const fs::path source = writeFile(receiver.dir.path() / "pick" / name, content);
    fs::create_directories(spooling->spool());
    formats::PackageFormat::write(
        source, formats::FileStamp::of(source), spooling->spool(), receiver.dir.path(),
        sealedFor ? *sealedFor : formats::PairCode::parse(code.toStdString()).secret, nullptr);
    ASSERT_FALSE(spooling->waitingPackages().empty());
  }
};

// A model whose screen a test can leave as an earlier operation left it.
class ShownTransferModel : public MacTransfer {
 public:
  using MacTransfer::MacTransfer;
  using MacTransfer::setActiveTransfer;
};

// Faults pinned: a background arrival never showed the active-transfer screen over an empty
// one; a file arriving under a finished send replaced the send's notice; and a user operation
// started while the quiet check's gate listed the spool dropped the check for good.
TEST_F(LocalReceiveTest, AQuietCheckKeepsTheShownTransferAndItsNoticeAndIsNeverDropped) {
  struct Case {
    const char* name;
    bool sendShown;
    bool userOperationBehind;
    // The notice and the transfer on screen once the check ended.
    QString notice;
    MacDirection shownDirection;
  };
  const Case cases[] = {
      {"a finished send displayed", true, false, MacTransfer::kSentOverLAN, MacDirection::send},
      {"nothing displayed", false, false, QStringLiteral("File ready to open."),
       MacDirection::receive},
      {"a user operation started behind the gate", false, true,
       QStringLiteral("File ready to open."), MacDirection::receive},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "arrived-" + std::to_string(index++) + ".txt";
    auto model = localModel<ShownTransferModel>();
    model->setWirelessReceive(true, false, false);
    ASSERT_TRUE(settles(*model));
    const QString code = model->wirelessReceiveCodeText();
    leaveWaitingPackage(*model, code, name, "arrived quietly");
    std::optional<MacActiveTransfer> send;
    if (c.sendShown) {
      send = MacActiveTransfer::make(MacMethod::wireless, MacDirection::send, {},
                                     receiver.clock.now());
      send->outcome = MacActiveTransfer::Outcome::finished;
      model->setActiveTransfer(send);
      model->setNotice(MacTransfer::Notice{MacTransfer::kSentOverLAN, false});
    }
    model->waitForHistory();
    const qsizetype recordsBefore = model->records().size();

    model->checkForFiles(true);
    if (c.userOperationBehind) {
      // The check holds the runner from its start, so the user's request is dropped as any
      // request during an operation is, and the check goes on.
      EXPECT_TRUE(model->isBusy());
      model->createPairingCode(MacMethod::cable);
    }
    ASSERT_TRUE(settles(*model));

    ASSERT_EQ(model->restored().size(), 1) << "the waiting package was not opened";
    EXPECT_EQ(model->restored()[0].name, QString::fromStdString(name));
    EXPECT_EQ(contentOf(model->restored()[0].url.toLocalFile().toStdString()), "arrived quietly");
    ASSERT_EQ(model->records().size(), recordsBefore + 1);
    EXPECT_EQ(model->records()[0].names, QStringList{QString::fromStdString(name)});
    EXPECT_EQ(model->noticeText(), c.notice);
    EXPECT_FALSE(model->noticeIsError());
    ASSERT_TRUE(model->activeTransfer());
    EXPECT_EQ(model->activeTransfer()->direction, c.shownDirection);
    EXPECT_EQ(model->activeTransfer()->outcome, MacActiveTransfer::Outcome::finished);
    if (send) {
      EXPECT_EQ(model->activeTransfer(), send) << "the displayed send was replaced";
    }
    EXPECT_FALSE(model->wirelessRestoreFailed());
    EXPECT_TRUE(model->wirelessReceiveEnabled());
    release(model);
  }
}

TEST_F(LocalReceiveTest, AnIdleReceiverIsRenewedWithANewCode) {
  auto model = localModel();
  model->setWirelessReceive(true, false, true);
  ASSERT_TRUE(settles(*model));
  ASSERT_TRUE(model->wirelessReceiveEnabled());
  EXPECT_TRUE(QSettings().value(MacTransfer::kReceiveInBackgroundKey).toBool());
  EXPECT_EQ(model->receiveStatus(), QStringLiteral("Ready to receive files"));
  const QString first = model->wirelessReceiveCodeText();

  QStringList statuses;
  QObject::connect(model.get(), &MacTransfer::wirelessCodeExpiredChanged,
                   [&] { statuses.push_back(model->receiveStatus()); });
  receiver.clock.advance(std::chrono::seconds(301));
  ASSERT_TRUE(pumpUntil([&] {
    return model->wirelessReceiveCode() != first && model->wirelessReceiveEnabled() &&
           !model->isBusy();
  }));
  ASSERT_FALSE(statuses.isEmpty());
  EXPECT_EQ(statuses.front(), QStringLiteral("Renewing the receive code…"));
  EXPECT_FALSE(model->wirelessCodeExpired());
  EXPECT_EQ(model->receiveStatus(), QStringLiteral("Ready to receive files"));
  EXPECT_FALSE(model->notice());
  release(model);
}

// The engine makes no new code while the old receiver holds packages, so a renewal that ran
// first would strand them.
TEST_F(LocalReceiveTest, AnExpiredCodeWithAPackageWaitingIsCheckedBeforeItIsRenewed) {
  auto model = localModel();
  model->setWirelessReceive(true, false, false);
  ASSERT_TRUE(settles(*model));
  const QString first = model->wirelessReceiveCodeText();
  const auto spooling = model->engine()->core().localReceiver();
  ASSERT_TRUE(spooling);
  // A package committed to the spool that no arrival announced, as one left waiting while
  // another operation ran.
  const fs::path source = writeFile(receiver.dir.path() / "pick" / "late.txt", "waited");
  fs::create_directories(spooling->spool());
  formats::PackageFormat::write(source, formats::FileStamp::of(source), spooling->spool(),
                                receiver.dir.path(),
                                formats::PairCode::parse(first.toStdString()).secret, nullptr);
  ASSERT_EQ(spooling->waitingPackages().size(), 1u);

  std::vector<qsizetype> recordsAtNewCode;
  QObject::connect(model.get(), &MacTransfer::wirelessReceiveCodeChanged,
                   [&] { recordsAtNewCode.push_back(model->records().size()); });
  receiver.clock.advance(std::chrono::seconds(301));
  ASSERT_TRUE(pumpUntil([&] {
    return model->wirelessReceiveCode() != first && model->wirelessReceiveEnabled() &&
           !model->isBusy();
  }));
  ASSERT_EQ(recordsAtNewCode.size(), 1u);
  EXPECT_EQ(recordsAtNewCode[0], 1) << "the code was renewed before the waiting package opened";
  ASSERT_EQ(model->restored().size(), 1);
  EXPECT_EQ(contentOf(model->restored()[0].url.toLocalFile().toStdString()), "waited");
  EXPECT_EQ(model->records()[0].direction, QStringLiteral("Receive"));
  EXPECT_FALSE(model->wirelessCodeExpired());
  EXPECT_FALSE(model->noticeIsError()) << model->noticeText().toStdString();
  release(model);
}

// Fault pinned: an expired receiver after a link was reported as a missing account link.
TEST_F(LocalReceiveTest, TakingReceivingUpAfterTheReceiverExpiredReportsTheExpiry) {
  auto model = localModel();
  model->setWirelessReceive(true, false, false);
  ASSERT_TRUE(settles(*model));
  // Off first, so the receiver's end is not taken for an expiry to renew.
  model->stopWirelessWatchers();
  model->engine()->core().localReceiver()->stop();
  receiver.clock.advance(std::chrono::seconds(301));
  const auto outcome = awaitTask(model->restoreWirelessReceive());
  EXPECT_THROW(outcome.get(), lan::LANError);
  release(model);
}

TEST_F(LocalReceiveTest, SwitchingOffKeepsTheCodeAndClearsThePreference) {
  auto model = localModel();
  model->setWirelessReceive(true, false, true);
  ASSERT_TRUE(settles(*model));
  const QString code = model->wirelessReceiveCodeText();
  model->setWirelessReceive(false, false, true);
  EXPECT_FALSE(model->wirelessReceiveEnabled());
  ASSERT_TRUE(settles(*model));
  EXPECT_EQ(model->wirelessReceiveCodeText(), code);
  EXPECT_FALSE(QSettings().value(MacTransfer::kReceiveInBackgroundKey).toBool());
  EXPECT_EQ(model->receiveStatus(), QStringLiteral("Receiving is off"));
  const auto serving = model->engine()->core().receiverServing(code.toStdString());
  ASSERT_TRUE(serving);
  EXPECT_FALSE(serving->isLive());

  release(model);
}

// Fault: a package from the local network is deleted once opened, a second or more before its
// activity entry reaches the file; a run killed in between (kill -9, a crash, a power cut) left
// the files on disk with nothing leading to them, and no later run could open the package again:
// the code's secret ended with the process. The next start records them.
TEST_F(LocalReceiveTest, FilesOpenedByARunKilledBeforeTheirEntryWasWrittenAreRecordedNextStart) {
  auto model = localModel();
  model->setWirelessReceive(true, false, false);
  ASSERT_TRUE(settles(*model));
  const QString code = model->wirelessReceiveCodeText();
  leaveWaitingPackage(*model, code, "opened.txt", "opened, then killed");
  // The engine's side of a check, up to where the run is killed: the package is opened and
  // deleted, and the model never takes the file in.
  const auto restored = model->engine()->core().checkForFiles(code.toStdString(), {}, {});
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_TRUE(
      model->engine()->core().receiverServing(code.toStdString())->waitingPackages().empty());
  release(model);
  ASSERT_FALSE(fs::exists(receiver.historyFile()));

  auto next = localModel();
  EXPECT_TRUE(next->records().empty());
  awaitTask(next->load()).get();
  ASSERT_EQ(next->records().size(), 1);
  const MacTransferRecord& entry = next->records()[0];
  EXPECT_EQ(entry.method, QStringLiteral("Wireless"));
  EXPECT_EQ(entry.direction, QStringLiteral("Receive"));
  EXPECT_EQ(entry.names, QStringList{QStringLiteral("opened.txt")});
  EXPECT_EQ(entry.files, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(restored[0]))});
  EXPECT_EQ(decodeRecords(contentOf(receiver.historyFile())), next->records());
  EXPECT_TRUE(next->engine()->core().unrecordedReceipts().empty());
  release(next);

  // Recorded once: the start after finds nothing more.
  auto third = localModel();
  awaitTask(third->load()).get();
  EXPECT_EQ(third->records().size(), 1);
  release(third);
}

// Fault pinned: closing the model, as a quit does, removed the receiver's spool with the package
// its sender had been told was delivered, before any check opened it.
TEST_F(LocalReceiveTest, APackageLeftWaitingWhenTheModelClosesIsListedAtTheNextStart) {
  auto model = localModel();
  model->setWirelessReceive(true, false, false);
  ASSERT_TRUE(settles(*model));
  const QString code = model->wirelessReceiveCodeText();
  leaveWaitingPackage(*model, code, "waiting.txt", "left waiting at a quit");
  release(model);

  auto next = localModel();
  awaitTask(next->load()).get();
  ASSERT_EQ(next->records().size(), 1);
  const MacTransferRecord& entry = next->records()[0];
  EXPECT_EQ(entry.method, QStringLiteral("Wireless"));
  EXPECT_EQ(entry.direction, QStringLiteral("Receive"));
  EXPECT_EQ(entry.names, QStringList{QStringLiteral("waiting.txt")});
  ASSERT_EQ(entry.files.size(), 1);
  EXPECT_EQ(contentOf(entry.files[0].toLocalFile().toStdString()), "left waiting at a quit");
  EXPECT_EQ(decodeRecords(contentOf(receiver.historyFile())), next->records());
  EXPECT_TRUE(next->engine()->core().unrecordedReceipts().empty());
  release(next);

  auto third = localModel();
  awaitTask(third->load()).get();
  EXPECT_EQ(third->records().size(), 1) << "recorded once";
  release(third);
}

// Fault pinned: a quit while the quiet check opened a large package stopped the check, and the
// receiver's end then removed the package it had left in the spool.
TEST_F(LocalReceiveTest, AQuitDuringTheQuietCheckOfALargeFileListsItAtTheNextStartOnce) {
  auto model = localModel();
  model->setWirelessReceive(true, false, false);
  ASSERT_TRUE(settles(*model));
  const QString code = model->wirelessReceiveCodeText();
  std::string large(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) % 251);
  leaveWaitingPackage(*model, code, "large.bin", large);

  model->checkForFiles(true);
  // Closed as soon as the package is being opened: the check is stopped part-way, or, on a fast
  // machine, has just restored it; either way the next start lists it once.
  ASSERT_TRUE(pumpUntil([&] {
    const auto& shown = model->transferProgress();
    return (shown && shown->phase == "Verifying") || !model->isBusy();
  }));
  release(model);

  auto next = localModel();
  awaitTask(next->load()).get();
  ASSERT_EQ(next->records().size(), 1);
  EXPECT_EQ(next->records()[0].names, QStringList{QStringLiteral("large.bin")});
  EXPECT_TRUE(contentOf(next->records()[0].files[0].toLocalFile().toStdString()) == large);
  release(next);
}

// Fault pinned: a killed run left its spool behind with a package that nothing could open, since
// the code's secret had lived only in memory.
TEST_F(LocalReceiveTest, APackageLeftWaitingByAKilledRunIsListedAtTheNextStart) {
  auto model = localModel();
  model->setWirelessReceive(true, false, false);
  ASSERT_TRUE(settles(*model));
  const QString code = model->wirelessReceiveCodeText();
  leaveWaitingPackage(*model, code, "killed.txt", "left waiting at a kill");
  // Held past the next start: nothing of the engine's own end runs, as after a kill.
  std::shared_ptr<EngineBundle> killed = model->engine();
  model.reset();

  auto next = localModel();
  awaitTask(next->load()).get();
  ASSERT_EQ(next->records().size(), 1);
  EXPECT_EQ(next->records()[0].names, QStringList{QStringLiteral("killed.txt")});
  EXPECT_EQ(contentOf(next->records()[0].files[0].toLocalFile().toStdString()),
            "left waiting at a kill");
  release(next);
  killed.reset();
}

// Fault pinned: a check that opened a good package beside one sealed for another code said "File
// ready to open." and deleted the other package without a word.
TEST_F(LocalReceiveTest, ACheckThatRefusesAPackageBesideAGoodOneTellsTheRefusal) {
  auto model = localModel();
  model->setWirelessReceive(true, false, false);
  ASSERT_TRUE(settles(*model));
  const QString code = model->wirelessReceiveCodeText();
  leaveWaitingPackage(*model, code, "good.txt", "good");
  leaveWaitingPackage(*model, code, "forged.txt", "forged", platform::randomKey256());

  model->checkForFiles(false);
  ASSERT_TRUE(settles(*model));
  EXPECT_EQ(model->noticeText(),
            QStringLiteral("The package was altered or created for a different pairing code."));
  EXPECT_TRUE(model->noticeIsError());
  EXPECT_TRUE(model->wirelessRestoreFailed());
  EXPECT_EQ(model->activeOutcome(), QStringLiteral("failed"));
  EXPECT_EQ(model->transferPhase(), QStringLiteral("Could not verify"));
  ASSERT_EQ(model->restored().size(), 1);
  EXPECT_EQ(model->restored()[0].name, QStringLiteral("good.txt"));
  ASSERT_EQ(model->records().size(), 1);
  EXPECT_EQ(model->records()[0].names, QStringList{QStringLiteral("good.txt")});
  EXPECT_TRUE(
      model->engine()->core().receiverServing(code.toStdString())->waitingPackages().empty());
  EXPECT_TRUE(model->engine()->core().unrecordedReceipts().empty());
  release(model);
}

// What a check recorded is let go of, and at the next start a listed file that the history
// already names (the run ended between its write and the letting go) or that is gone from the
// disk is not recorded.
TEST_F(LocalReceiveTest, FilesAlreadyRecordedOrGoneAreNotRecordedAgainAtTheNextStart) {
  auto model = localModel();
  model->setWirelessReceive(true, false, false);
  ASSERT_TRUE(settles(*model));
  const QString code = model->wirelessReceiveCodeText();
  leaveWaitingPackage(*model, code, "checked.txt", "checked");
  model->checkForFiles(false);
  ASSERT_TRUE(settles(*model));
  ASSERT_EQ(model->records().size(), 1);
  EXPECT_EQ(model->noticeText(), QStringLiteral("File ready to open."));
  EXPECT_TRUE(model->engine()->core().unrecordedReceipts().empty());
  const fs::path recorded = model->records()[0].files[0].toLocalFile().toStdString();
  release(model);
  core::UnrecordedReceipts listed(receiver.support() / core::UnrecordedReceipts::kFileName);
  listed.add(recorded);
  listed.add(receiver.support() / "received" / "deleted-meanwhile.txt");

  auto next = localModel();
  awaitTask(next->load()).get();
  EXPECT_EQ(next->records().size(), 1);
  EXPECT_TRUE(next->engine()->core().unrecordedReceipts().empty());
  release(next);
}

// A listed name inside the received folder, in a folder of its own as a restore makes it, that
// is a symbolic link is no file this device received: it is not recorded at the next start,
// whatever it points to, while a real file beside it is.
TEST_F(LocalReceiveTest, AListedSymbolicLinkInTheReceivedFolderIsNotRecordedAtTheNextStart) {
  const fs::path received = receiver.support() / "received";
  const fs::path elsewhere = receiver.dir.path() / "elsewhere.txt";
  std::ofstream(elsewhere) << "not received";
  fs::create_directories(received / "linked");
  fs::create_symlink(elsewhere, received / "linked" / "linked.txt");
  fs::create_directories(received / "real");
  std::ofstream(received / "real" / "real.txt") << "received";
  core::UnrecordedReceipts listed(receiver.support() / core::UnrecordedReceipts::kFileName);
  listed.add(received / "linked" / "linked.txt");
  listed.add(received / "real" / "real.txt");

  auto next = localModel();
  ASSERT_EQ(next->engine()->core().receivedFolder(), received);
  awaitTask(next->load()).get();
  ASSERT_EQ(next->records().size(), 1);
  EXPECT_EQ(next->records()[0].names, QStringList{QStringLiteral("real.txt")});
  EXPECT_TRUE(next->engine()->core().unrecordedReceipts().empty());
  EXPECT_TRUE(fs::is_symlink(received / "linked" / "linked.txt"));
  release(next);
}

// Fault pinned: a check lets go of the files it opened from the local network only once their
// entry is written. Letting go after a failed write left them on disk with nothing leading to
// them; kept, the next start records them.
TEST_F(LocalReceiveTest, FilesOfACheckWhoseEntryCouldNotBeSavedAreRecordedAtTheNextStart) {
  auto model = localModel();
  model->setWirelessReceive(true, false, false);
  ASSERT_TRUE(settles(*model));
  const QString code = model->wirelessReceiveCodeText();
  leaveWaitingPackage(*model, code, "kept.txt", "kept until saved");
  model->waitForHistory();
  // A folder where the file must go: the history cannot be written in its place.
  fs::create_directories(receiver.historyFile());

  model->checkForFiles(false);
  ASSERT_TRUE(settles(*model));
  EXPECT_EQ(model->noticeText(), MacTransfer::kHistoryNotSaved);
  ASSERT_EQ(model->records().size(), 1);
  const RecordFiles files = model->records()[0].files;
  EXPECT_EQ(model->engine()->core().unrecordedReceipts().size(), 1u);
  release(model);
  fs::remove_all(receiver.historyFile());

  auto next = localModel();
  awaitTask(next->load()).get();
  ASSERT_EQ(next->records().size(), 1);
  EXPECT_EQ(next->records()[0].names, QStringList{QStringLiteral("kept.txt")});
  EXPECT_EQ(next->records()[0].files, files);
  EXPECT_EQ(decodeRecords(contentOf(receiver.historyFile())), next->records());
  EXPECT_TRUE(next->engine()->core().unrecordedReceipts().empty());
  release(next);
}

// The same for the start that records what an earlier run left: its files stay listed until the
// entry naming them is written.
TEST_F(LocalReceiveTest, FilesTheStartCouldNotRecordStayListedForTheStartAfter) {
  auto model = localModel();
  model->setWirelessReceive(true, false, false);
  ASSERT_TRUE(settles(*model));
  const QString code = model->wirelessReceiveCodeText();
  leaveWaitingPackage(*model, code, "left.txt", "left by a killed run");
  ASSERT_EQ(model->engine()->core().checkForFiles(code.toStdString(), {}, {}).size(), 1u);
  release(model);

  auto next = localModel();
  next->waitForHistory();
  fs::create_directories(receiver.historyFile());
  awaitTask(next->load()).get();
  EXPECT_EQ(next->records().size(), 1);
  EXPECT_EQ(next->engine()->core().unrecordedReceipts().size(), 1u);
  release(next);
  fs::remove_all(receiver.historyFile());

  auto third = localModel();
  awaitTask(third->load()).get();
  ASSERT_EQ(third->records().size(), 1);
  EXPECT_EQ(third->records()[0].names, QStringList{QStringLiteral("left.txt")});
  EXPECT_EQ(decodeRecords(contentOf(receiver.historyFile())), third->records());
  EXPECT_TRUE(third->engine()->core().unrecordedReceipts().empty());
  release(third);
}

// Fault: the start recorded whatever the list named, so a damaged list (two paths glued into one
// by an append cut short) or one naming a file elsewhere put that file into the history as
// received. Only a file a restore made, in its own folder inside the received folder, counts.
TEST_F(LocalReceiveTest, TheStartRecordsOnlyListedFilesInsideTheReceivedFolder) {
  const fs::path inside = receiver.support() / "received" / ".tindrel-1" / "inside.txt";
  const fs::path elsewhere = receiver.support() / "elsewhere" / ".tindrel-2" / "elsewhere.txt";
  const fs::path deeper = receiver.support() / "received" / ".tindrel-3" / "a" / "deeper.txt";
  for (const fs::path& file : {inside, elsewhere, deeper}) writeFile(file, "a file");
  core::UnrecordedReceipts listed(receiver.support() / core::UnrecordedReceipts::kFileName);
  for (const fs::path& file : {elsewhere, inside, deeper}) listed.add(file);

  auto model = localModel();
  awaitTask(model->load()).get();
  ASSERT_EQ(model->records().size(), 1);
  EXPECT_EQ(model->records()[0].names, QStringList{QStringLiteral("inside.txt")});
  EXPECT_TRUE(model->engine()->core().unrecordedReceipts().empty());
  release(model);
}

}  // namespace
}  // namespace tindrel::controller
