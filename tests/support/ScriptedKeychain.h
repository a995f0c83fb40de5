#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/keychain/Keychain.h"
#include "support/InMemoryKeychain.h"

namespace tindrel::testing {

// An in-memory keychain whose faults are scripted per item, as a Secret Service that fails one
// call of many would: the next reads of one item fail, or every write of one item is refused,
// while every other call goes through.
class ScriptedKeychain final : public platform::keychain::Keychain {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    {
      std::lock_guard lock(mutex_);
      const auto failing = failingReads_.find(account);
      if (failing != failingReads_.end() && failing->second > 0) {
        --failing->second;
        ++failedReads_;
        throw platform::keychain::KeychainError("The keychain did not answer.", 1);
      }
    }
    return items_.read(service, account);
  }

  void write(const std::string& service, const std::string& account,
             const std::string& secret) override {
    {
      std::lock_guard lock(mutex_);
      if (refusedWrites_.contains(account)) {
        ++refusedWriteCount_;
        throw platform::keychain::KeychainError("The keychain refused the change.", 2);
      }
    }
    items_.write(service, account, secret);
  }

  void remove(const std::string& service, const std::string& account) override {
    items_.remove(service, account);
  }

  // The next `times` reads of `account` fail.
  void failReads(const std::string& account, int times = 1) {
    std::lock_guard lock(mutex_);
    failingReads_[account] = times;
  }
  // Every write of `account` is refused until allowed again.
  void refuseWrites(const std::string& account, bool refusing = true) {
    std::lock_guard lock(mutex_);
    if (refusing)
      refusedWrites_.insert(account);
    else
      refusedWrites_.erase(account);
  }
  std::size_t size() const { return items_.size(); }
  int failedReads() const {
    std::lock_guard lock(mutex_);
    return failedReads_;
  }
  int refusedWrites() const {
    std::lock_guard lock(mutex_);
    return refusedWriteCount_;
  }

 private:
  InMemoryKeychain items_;
  mutable std::mutex mutex_;
  std::map<std::string, int> failingReads_;
  std::set<std::string> refusedWrites_;
  int failedReads_ = 0;
  int refusedWriteCount_ = 0;
};

}  // namespace tindrel::testing
