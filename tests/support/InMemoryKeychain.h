#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain/Keychain.h"

namespace tindrel::testing {

// A keychain that lives in the test's memory. It can be told to refuse every call, which lets a
// test take the paths that a locked or missing Secret Service takes.
class InMemoryKeychain final : public platform::keychain::Keychain {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    throwIfRefusing();
    const auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }

  void write(const std::string& service, const std::string& account,
             const std::string& secret) override {
    std::lock_guard lock(mutex_);
    throwIfRefusing();
    items_[{service, account}] = secret;
  }

  void remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    throwIfRefusing();
    items_.erase({service, account});
  }

  void setRefusing(bool refusing) {
    std::lock_guard lock(mutex_);
    refusing_ = refusing;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  void throwIfRefusing() const {
    if (refusing_) throw platform::keychain::KeychainError("The keychain is locked.", 2);
  }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  bool refusing_ = false;
};

}  // namespace tindrel::testing
