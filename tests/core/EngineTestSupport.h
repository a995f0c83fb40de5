#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/TindrelPairedCore.h"
#include "core/TransferCallbacks.h"
#include "formats/TransferProgress.h"
#include "platform/http/CurlHttpClient.h"
#include "relay/RelayDouble.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::testing {

// Everything one callback pair reported, in order: snapshots as "snapshot: <phase>" and status
// sentences as "status: <text>", plus the newest list.
class CallbackLog {
 public:
  core::ProgressCallback progress() {
    return [this](const std::string& phase,
                  const std::vector<formats::TindrelTransferFileProgress>& files) {
      std::lock_guard lock(mutex_);
      events_.push_back("snapshot: " + phase);
      lastFiles_ = files;
    };
  }
  core::StatusCallback status() {
    return [this](const std::string& sentence) {
      std::lock_guard lock(mutex_);
      events_.push_back("status: " + sentence);
    };
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events with runs of the same event folded into one.
  std::vector<std::string> collapsed() const;
  std::vector<std::string> statuses() const;
  std::vector<formats::TindrelTransferFileProgress> lastFiles() const {
    std::lock_guard lock(mutex_);
    return lastFiles_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    lastFiles_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<formats::TindrelTransferFileProgress> lastFiles_;
};

// One device: an engine with its own work folder, keychain and therefore relay installation.
struct Device {
  Device(const RelayDouble& relay, std::int64_t partSize, std::optional<std::string> origin);
  explicit Device(const RelayDouble& relay, std::int64_t partSize = 64 * 1024)
      : Device(relay, partSize, relay.origin()) {}

  std::filesystem::path work() const { return dir.path() / "work"; }

  TempDir dir;
  InMemoryKeychain keychain;
  platform::http::CurlHttpClient http;
  std::unique_ptr<core::TindrelPairedCore> engine;
};

// A device without a relay whose receivers listen on `address` (a lab address) and read
// `clock` when one is given.
struct LocalDevice {
  explicit LocalDevice(const std::string& address, const platform::Clock* clock = nullptr,
                       std::shared_ptr<platform::dnssd::DnsSd> dnssd = nullptr);
  std::filesystem::path outgoing() const { return engine->work() / "outgoing"; }
  // An engine as the next start makes it: the same work folder, keychain and address.
  std::unique_ptr<core::TindrelPairedCore> nextStart();

  TempDir dir;
  InMemoryKeychain keychain;
  platform::http::CurlHttpClient http;
  core::TindrelPairedCoreConfiguration configuration;
  std::unique_ptr<core::TindrelPairedCore> engine;
};

}  // namespace tindrel::testing
