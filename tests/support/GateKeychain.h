#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keychain/Keychain.h"
#include "support/InMemoryKeychain.h"

namespace tindrel::testing {

// An in-memory keychain that counts its reads and can hold them until released, as a Secret
// Service stuck on D-Bus would.
class GateKeychain final : public platform::keychain::Keychain {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    {
      std::unique_lock lock(mutex_);
      ++reads_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holding_; });
    }
    return items_.read(service, account);
  }
  void write(const std::string& service, const std::string& account,
             const std::string& secret) override {
    items_.write(service, account, secret);
  }
  void remove(const std::string& service, const std::string& account) override {
    items_.remove(service, account);
  }

  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // False when `count` reads have not begun within a bound far longer than any of them takes.
  bool waitForReads(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reads_ >= count; });
  }
  void holdReads() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void releaseReads() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  ~GateKeychain() override { releaseReads(); }

 private:
  InMemoryKeychain items_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int reads_ = 0;
  bool holding_ = false;
};

}  // namespace tindrel::testing
