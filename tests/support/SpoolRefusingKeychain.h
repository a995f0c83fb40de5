#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keychain/Keychain.h"

namespace tindrel::testing {

// A keychain that refuses every call on the items of local spools ("spool-" accounts) while
// `refusing` is on, and passes every other call to `items`. Its writes can be held at a gate,
// as a Secret Service stuck on D-Bus holds them.
class SpoolRefusingKeychain final : public platform::keychain::Keychain {
 public:
  explicit SpoolRefusingKeychain(platform::keychain::Keychain& items) : items_(items) {}
  ~SpoolRefusingKeychain() override { release(); }

  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    refuseSpool(account);
    return items_.read(service, account);
  }
  void write(const std::string& service, const std::string& account,
             const std::string& secret) override {
    if (isSpool(account)) pass();
    refuseSpool(account);
    items_.write(service, account, secret);
  }
  void remove(const std::string& service, const std::string& account) override {
    refuseSpool(account);
    items_.remove(service, account);
  }

  void setRefusing(bool refusing) { refusing_.store(refusing); }

  // From now on a spool item's write waits at the gate until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  // False when no write reached the gate within a bound far longer than reaching it takes.
  bool waitForHeldWrite() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return waiting_ > 0; });
  }
  // Whether a held write was let go only by the gate's own bound: whoever was to release it
  // never did.
  bool releasedByBound() const {
    std::lock_guard lock(mutex_);
    return releasedByBound_;
  }

 private:
  static bool isSpool(const std::string& account) { return account.starts_with("spool-"); }
  void refuseSpool(const std::string& account) const {
    if (refusing_.load() && isSpool(account))
      throw platform::keychain::KeychainError("The keychain is locked.", 2);
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // Bounded, so a test whose code never releases the gate fails instead of hanging.
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [this] { return !holding_; }))
      releasedByBound_ = true;
    --waiting_;
  }

  platform::keychain::Keychain& items_;
  std::atomic<bool> refusing_{true};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int waiting_ = 0;
  bool releasedByBound_ = false;
};

}  // namespace tindrel::testing
