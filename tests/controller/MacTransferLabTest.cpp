// The model linked with a second device across the network lab's veth link. The other device is
// a bare engine whose calls run on threads moved into the lab's far namespace, so its receiver
// listens there; the model's own workers stay in the near one.
#include <gtest/gtest.h>

#include <QUrl>
#include <fstream>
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
    model = std::make_unique<MacTransfer>(account.get(),
                                          bench.makeEngine(std::nullopt, {}, nearOptions),
                                          bench.setup());

    core::TindrelPairedCoreConfiguration configuration;
    configuration.work = other.support();
    configuration.receiverOptions.chooseAddress = [address = far_] {
      return lan::LocalIPv4{address, tindrel::testing::hexOfAddress(address)};
    };
    otherEngine = makeEngineBundle(std::move(configuration),
                                   std::make_shared<platform::http::CurlHttpClient>(
                                       platform::http::CurlHttpClientOptions{}),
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
  ASSERT_TRUE(pumpUntil([&] { return !otherReceiver->activeLinkedCode(); },
                        std::chrono::seconds(30)));
  ASSERT_TRUE(pumpUntil([&] { return !model->wirelessPeerCode() && !model->isBusy(); }));
}

TEST_F(MacTransferLabTest, CancellingWhileThePINIsEnteredShowsNothingAndLinksNeitherSide) {
  const std::string hostCode = atOther([&] { return otherEngine->core().armPINPairing(); });
  const auto port = formats::PairCode::parse(hostCode).peer->port;
  const std::string host = far_;
  model->startPINPairing([host, port](std::stop_token) { return lan::LANAddress{host, port}; });
  EXPECT_TRUE(model->openingPIN());
  ASSERT_TRUE(pumpUntil([&] { return model->outgoingPIN() != nullptr; }, std::chrono::seconds(30)));
  // A second start while one runs is ignored.
  model->startPINPairing([](std::stop_token) -> lan::LANAddress { throw lan::LANError::invalid(); });

  model->cancelPIN();
  ASSERT_TRUE(pumpUntil([&] { return !model->openingPIN(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(model->outgoingPIN());
  EXPECT_FALSE(model->notice());
  EXPECT_FALSE(model->wirelessPeerCode());
  EXPECT_FALSE(otherEngine->core().localReceiver()->activeLinkedCode());
}

}  // namespace
}  // namespace tindrel::controller
