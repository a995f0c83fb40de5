// The model linked with a second device across the network lab's veth link. The other device is
// a bare engine whose calls run on threads moved into the lab's far namespace, so its receiver
// listens there; the model's own workers stay in the near one.
#include <gtest/gtest.h>

#include <QSettings>
#include <QUrl>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "account/double/AccountServiceDouble.h"
#include "account/link/AwaitTask.h"
#include "account/link/DeviceSecretKeychain.h"
#include "account/link/MacAccount.h"
#include "controller/ControllerTestSupport.h"
#include "controller/MacTransfer.h"
#include "formats/PairCode.h"
#include "lan/LANError.h"
#include "support/Environment.h"
#include "support/FarNamespace.h"
#include "support/LabAddress.h"

namespace tindrel::controller {
namespace {

namespace fs = std::filesystem;
using tindrel::testing::AccountServiceDouble;
using tindrel::testing::awaitTask;
using tindrel::testing::pumpUntil;

class MacTransferLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tindrel::testing::environment("TINDREL_NETLAB").empty())
      GTEST_SKIP() << "needs the network lab: run through tests/netlab/netlab";
    near_ = tindrel::testing::environment("TINDREL_NETLAB_NEAR_ADDR");
    far_ = tindrel::testing::environment("TINDREL_NETLAB_FAR_ADDR");
    farNamespace_ = tindrel::testing::environment("TINDREL_NETLAB_FAR_NAMESPACE");
    ASSERT_FALSE(near_.empty() || far_.empty() || farNamespace_.empty());

    const auto link = awaitTask(api().start()).get();
    service.approve(link.userCode.toStdString());
    accountKeychain->write(account::DeviceSecretKeychain::kService, "Production",
                           link.deviceSecret.toStdString());
    account = std::make_unique<account::MacAccount>(api(), accountKeychain, bench.clock);
    awaitTask(account->keychainRead());
    awaitTask(account->refresh(true));
    ASSERT_TRUE(account->linkVerified());

    lan::LANReceiverOptions nearOptions;
    nearOptions.chooseAddress = [address = near_] {
      return lan::LocalIPv4{address, tindrel::testing::hexOfAddress(address)};
    };
    model = std::make_unique<MacTransfer>(
        account.get(), bench.makeEngine(std::nullopt, {}, nearOptions), bench.setup());

    core::TindrelPairedCoreConfiguration configuration;
    configuration.work = other.support();
    configuration.receiverOptions.chooseAddress = [address = far_] {
      return lan::LocalIPv4{address, tindrel::testing::hexOfAddress(address)};
    };
    otherEngine = makeEngineBundle(
        std::move(configuration),
        std::make_shared<platform::http::CurlHttpClient>(platform::http::CurlHttpClientOptions{}),
        other.keychain);
  }

  account::MacDeviceAccountAPI api() const {
    return account::MacDeviceAccountAPI(
        account::AccountEnvironment::production,
        QUrl(QString::fromStdString(service.deviceLinkBase())),
        {service.client(), &bench.clock, [] { return QStringLiteral("Lab"); }});
  }

  // Runs one of the other device's calls on a thread inside the far namespace.
  template <class Operation>
  auto atOther(Operation operation) {
    const tindrel::testing::InFarNamespace far(farNamespace_);
    return operation();
  }

  static fs::path writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  static std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The other device sends `file` to `code` from the far namespace, on a thread of its own.
  // The progress callback runs on that thread and may hold the send where it likes.
  std::future<std::exception_ptr> sendFromOther(const std::string& code, const fs::path& file,
                                                core::ProgressCallback progress) {
    return std::async(std::launch::async, [this, code, file, progress] {
      const tindrel::testing::InFarNamespace far(farNamespace_);
      try {
        otherEngine->core().sendFiles(code, {file}, progress, [](const std::string&) {});
        return std::exception_ptr();
      } catch (...) {
        return std::current_exception();
      }
    });
  }

  // Receiving on, as the "Receive Files" toggle switches it.
  QString receiving() {
    model->setWirelessReceive(true, false, true);
    EXPECT_TRUE(pumpUntil([&] { return !model->isBusy(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(model->wirelessReceiveEnabled());
    return model->wirelessReceiveCodeText();
  }

  std::string near_;
  std::string far_;
  std::string farNamespace_;
  tindrel::testing::ModelBench bench;
  tindrel::testing::ModelBench other;
  AccountServiceDouble service{bench.clock};
  std::shared_ptr<tindrel::testing::InMemoryKeychain> accountKeychain =
      std::make_shared<tindrel::testing::InMemoryKeychain>();
  std::unique_ptr<account::MacAccount> account;
  std::shared_ptr<EngineBundle> otherEngine;
  std::unique_ptr<MacTransfer> model;
};

TEST_F(MacTransferLabTest, ALinkCarriesASendWithAnEmptyCodeFieldAndDisconnectEndsItOnBothSides) {
  const std::string otherCode = atOther([&] { return otherEngine->core().makeReceiveCode(); });

  auto linking = model->linkPeer(QString::fromStdString(otherCode));
  awaitTask(std::move(linking)).get();
  ASSERT_TRUE(model->wirelessReceiveEnabled());
  ASSERT_TRUE(model->wirelessReceiveCode());
  EXPECT_EQ(model->wirelessPeerCode(), QString::fromStdString(otherCode));
  const auto otherReceiver = otherEngine->core().localReceiver();
  EXPECT_EQ(otherReceiver->activeLinkedCode(), model->wirelessReceiveCodeText().toStdString());

  const fs::path file = bench.dir.path() / "pick" / "note.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "across the lab";
  model->setSelected({MacTransferFile::fromPath(file)});
  // The send field stays empty: the linked device's code is used.
  model->send(MacMethod::wireless, account->allowance());
  ASSERT_TRUE(pumpUntil([&] { return !model->isBusy(); }, std::chrono::seconds(30)));
  EXPECT_EQ(model->noticeText(), MacTransfer::kSentOverLAN);
  ASSERT_EQ(otherReceiver->waitingPackages().size(), 1u);

  const auto restored = atOther([&] {
    const core::ProgressCallback progress = [](auto&&...) {};
    const core::StatusCallback status = [](const std::string&) {};
    return otherEngine->core().checkForFiles(otherCode, progress, status);
  });
  ASSERT_EQ(restored.size(), 1u);
  std::ifstream in(restored[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "across the lab");

  model->disconnect();
  EXPECT_FALSE(model->wirelessReceiveEnabled());
  ASSERT_TRUE(
      pumpUntil([&] { return !otherReceiver->activeLinkedCode(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(pumpUntil([&] { return !model->wirelessPeerCode() && !model->isBusy(); }))
      << "linked: " << model->wirelessPeerCode().has_value() << ", busy: " << model->isBusy()
      << ", receiving: " << model->wirelessReceiveEnabled() << ", notice: "
      << model->noticeText().toStdString();
}

TEST_F(MacTransferLabTest, CancellingWhileThePINIsEnteredShowsNothingAndLinksNeitherSide) {
  const std::string hostCode = atOther([&] { return otherEngine->core().armPINPairing(); });
  const auto port = formats::PairCode::parse(hostCode).peer->port;
  const std::string host = far_;
  model->startPINPairing([host, port](std::stop_token) { return lan::LANAddress{host, port}; });
  EXPECT_TRUE(model->openingPIN());
  ASSERT_TRUE(pumpUntil([&] { return model->outgoingPIN() != nullptr; }, std::chrono::seconds(30)));
  // A second start while one runs is ignored.
  model->startPINPairing(
      [](std::stop_token) -> lan::LANAddress { throw lan::LANError::invalid(); });

  model->cancelPIN();
  ASSERT_TRUE(pumpUntil([&] { return !model->openingPIN(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(model->outgoingPIN());
  EXPECT_FALSE(model->notice());
  EXPECT_FALSE(model->wirelessPeerCode());
  EXPECT_FALSE(otherEngine->core().localReceiver()->activeLinkedCode());
  // Fault pinned: the host kept waiting for its user's approval of the abandoned exchange until
  // its PIN window closed, serving nobody else meanwhile.
  EXPECT_TRUE(pumpUntil([&] { return !otherEngine->core().pinPairingState().prompt; },
                        std::chrono::seconds(10)))
      << "the host still serves the cancelled exchange";
}

// Fault pinned: a quit before the quiet check opened a package that had arrived removed it with
// the receiver's spool, though its sender had been told it was delivered.
TEST_F(MacTransferLabTest, AFileThatArrivedJustBeforeAQuitIsListedAtTheNextStart) {
  const QString code = receiving();
  const fs::path note = writeFile(other.dir.path() / "pick" / "late.txt", "sent just before");
  auto sent = sendFromOther(code.toStdString(), note, nullptr);
  // No event is handled meanwhile, so the arrival's quiet check never starts: the model closes
  // with the package waiting, as a quit right after the sender was told would.
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_FALSE(sent.get());
  ASSERT_EQ(model->engine()->core().localReceiver()->waitingPackages().size(), 1u);
  EXPECT_TRUE(model->records().empty());
  std::weak_ptr<EngineBundle> ended = model->engine();
  model.reset();
  ASSERT_TRUE(pumpUntil([&] { return ended.expired(); }));

  lan::LANReceiverOptions nearOptions;
  nearOptions.chooseAddress = [address = near_] {
    return lan::LocalIPv4{address, tindrel::testing::hexOfAddress(address)};
  };
  model = std::make_unique<MacTransfer>(
      account.get(), bench.makeEngine(std::nullopt, {}, nearOptions), bench.setup());
  awaitTask(model->load()).get();
  ASSERT_EQ(model->records().size(), 1);
  EXPECT_EQ(model->records()[0].method, QStringLiteral("Wireless"));
  EXPECT_EQ(model->records()[0].direction, QStringLiteral("Receive"));
  EXPECT_EQ(model->records()[0].names, QStringList{QStringLiteral("late.txt")});
  EXPECT_EQ(contentOf(model->records()[0].files[0].toLocalFile().toStdString()),
            "sent just before");
}

TEST_F(MacTransferLabTest, ArrivalsAreRestoredQuietlyAndACancelledFileLeavesNothingBehind) {
  const QString code = receiving();
  ASSERT_TRUE(code.startsWith(QStringLiteral("TD2L.")));
  EXPECT_TRUE(QSettings().value(MacTransfer::kReceiveInBackgroundKey).toBool());
  const auto receiver = model->engine()->core().localReceiver();
  ASSERT_TRUE(receiver);

  const fs::path note = writeFile(other.dir.path() / "pick" / "note.txt", "from the far side");
  auto sent = sendFromOther(code.toStdString(), note, nullptr);
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_FALSE(sent.get());
  // Nobody asked for a check: the arrival watcher starts the quiet one.
  ASSERT_TRUE(pumpUntil([&] { return model->records().size() == 1 && !model->isBusy(); },
                        std::chrono::seconds(30)));
  EXPECT_EQ(model->records()[0].direction, QStringLiteral("Receive"));
  ASSERT_EQ(model->restored().size(), 1);
  EXPECT_EQ(contentOf(model->restored()[0].url.toLocalFile().toStdString()), "from the far side");

  // A larger file, held by its sender part-way through the stream.
  std::string big(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
  const fs::path large = writeFile(other.dir.path() / "pick" / "large.bin", big);
  std::promise<void> streaming;
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  bool held = false;
  const core::ProgressCallback holdMidStream =
      [&streaming, resumed, &held](const std::string&,
                                   const std::vector<formats::TindrelTransferFileProgress>& files) {
        if (held || files.empty() || !files[0].sentNetworkBytes ||
            *files[0].sentNetworkBytes <= 0) {
          return;
        }
        held = true;
        streaming.set_value();
        resumed.wait();
      };
  auto cancelled = sendFromOther(code.toStdString(), large, holdMidStream);
  // However the test ends, the sender is let go before its future is waited for.
  struct Resume {
    std::promise<void>& promise;
    ~Resume() {
      try {
        promise.set_value();
      } catch (const std::future_error&) {
      }
    }
  } resumeAtEnd{resume};
  ASSERT_EQ(streaming.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The first file's last incoming report can still stand for a moment on a loaded machine, so
  // the wait is for this file's own report, whose total is at least its plain size.
  ASSERT_TRUE(pumpUntil(
      [&] {
        return model->hasIncomingWirelessFile() &&
               model->incomingWirelessTotal() >= static_cast<qint64>(big.size());
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(model->receiveStatus(), QStringLiteral("Receiving an encrypted file…"));
  EXPECT_LT(model->incomingWirelessBytes(), model->incomingWirelessTotal());

  awaitTask(model->cancelIncoming(code)).get();
  resume.set_value();
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(cancelled.get()) << "the sender finished a file the receiver refused";
  ASSERT_TRUE(pumpUntil([&] { return !model->hasIncomingWirelessFile(); }));
  ASSERT_TRUE(pumpUntil([&] { return fs::is_empty(receiver->spool()); }))
      << "the refused file left something in the spool";
  EXPECT_TRUE(pumpUntil([&] { return !model->isBusy(); }));
  EXPECT_EQ(model->records().size(), 1);
  EXPECT_TRUE(model->wirelessReceiveEnabled());
  EXPECT_FALSE(model->noticeIsError()) << model->noticeText().toStdString();
}

TEST_F(MacTransferLabTest, PINPairingApprovedOnBothSidesLinksBoth) {
  const std::string hostCode = atOther([&] { return otherEngine->core().armPINPairing(); });
  const auto port = formats::PairCode::parse(hostCode).peer->port;
  const std::string host = far_;
  model->startPINPairing([host, port](std::stop_token) { return lan::LANAddress{host, port}; });
  ASSERT_TRUE(pumpUntil([&] { return model->outgoingPIN() != nullptr; }, std::chrono::seconds(30)));
  const auto hosted = otherEngine->core().pinPairingState().prompt;
  ASSERT_TRUE(hosted);
  ASSERT_TRUE(hosted->displayedPIN());
  EXPECT_TRUE(hosted->approve(std::nullopt));
  EXPECT_TRUE(model->outgoingPIN()->approve(*hosted->displayedPIN()));

  ASSERT_TRUE(pumpUntil([&] { return !model->openingPIN(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(model->notice()) << model->noticeText().toStdString();
  EXPECT_FALSE(model->outgoingPIN());
  EXPECT_EQ(model->wirelessPeerCode(), QString::fromStdString(hostCode));
  EXPECT_TRUE(model->wirelessReceiveEnabled());
  // The host records the link once its last line is sent, so it may still be on its way.
  const std::string ownCode = model->wirelessReceiveCodeText().toStdString();
  EXPECT_TRUE(pumpUntil(
      [&] { return otherEngine->core().localReceiver()->activeLinkedCode() == ownCode; }))
      << "the host did not record the link";
}

}  // namespace
}  // namespace tindrel::controller
