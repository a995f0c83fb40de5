#pragma once

#include <QSettings>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "account/link/AccountTestSupport.h"
#include "controller/EngineBundle.h"
#include "controller/MacTransfer.h"
#include "lan/LANReceiver.h"
#include "platform/http/CurlHttpClient.h"
#include "support/InMemoryKeychain.h"
#include "support/LabAddress.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::testing {

// A receiver on loopback that says it serves a private lab address, so the model's receive code is
// a local one while nothing leaves the machine.
inline lan::LANReceiverOptions loopbackReceiverOptions() {
  lan::LANReceiverOptions options;
  options.chooseAddress = [] {
    return lan::LocalIPv4{"127.0.0.1", hexOfAddress("10.77.0.2")};
  };
  return options;
}

// 2026-01-01 00:00:00 UTC, so history dates and set-aside names are known.
inline const std::chrono::system_clock::time_point kTestNow{std::chrono::seconds(1'767'225'600)};

// A model on an engine of its own (no relay, no network work unless a test asks for it) in a
// fresh support folder, with a test clock and no account.
struct ModelBench {
  ModelBench() { QSettings().clear(); }

  std::filesystem::path support() const { return dir.path() / "support"; }
  std::filesystem::path historyFile() const { return support() / "history.json"; }

  std::shared_ptr<controller::EngineBundle> makeEngine(
      std::optional<std::string> origin = std::nullopt,
      platform::http::CurlHttpClientOptions http = {}, lan::LANReceiverOptions receiver = {}) {
    core::TindrelPairedCoreConfiguration configuration;
    configuration.origin = std::move(origin);
    configuration.work = support();
    configuration.receiverOptions = std::move(receiver);
    return controller::makeEngineBundle(
        std::move(configuration), std::make_shared<platform::http::CurlHttpClient>(http), keychain);
  }

  controller::MacTransferSetup setup(std::optional<std::string> origin = std::nullopt) {
    controller::MacTransferSetup result;
    result.support = support();
    result.origin = std::move(origin);
    result.clock = &clock;
    return result;
  }

  template <typename Model = controller::MacTransfer>
  std::unique_ptr<Model> makeModel(account::MacAccount* account = nullptr) {
    return std::make_unique<Model>(account, makeEngine(), setup());
  }

  TempDir dir;
  ManualClock clock{kTestNow};
  std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
};

}  // namespace tindrel::testing
