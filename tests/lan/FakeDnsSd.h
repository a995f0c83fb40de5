/*
 * Replaces the DNS-SD layer with an in-memory record of publications, browses and availability
 * watches. Publishing appends an entry and returns a handle that updates that entry by index and
 * marks it withdrawn when destroyed; browsing stores the callbacks that a test then triggers
 * through report and fail. One mutex guards the shared records, and the one-shot hooks run after
 * it is released. The handles refer back to this object, so it must outlive them.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dnssd/DnsSd.h"

namespace tindrel::testing {

// Records what is published and lets a test play the browser's part.
class FakeDnsSd final : public platform::dnssd::DnsSd {
 public:
  // Entries stay in the list after withdrawal and are merely marked, so a test can inspect the
  // whole history and the handles' indexes remain valid.
  struct Published {
    std::string name;
    std::string type;
    std::uint16_t port = 0;
    platform::dnssd::TxtRecord txt;
    bool withdrawn = false;
  };

  platform::dnssd::Availability availability() const override {
    std::lock_guard lock(mutex_);
    return availability_;
  }

  std::unique_ptr<platform::dnssd::AvailabilityWatch> watchAvailability(
      std::function<void(platform::dnssd::Availability)> onChange) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextWatcher_++;
    // The id ties the callback to its handle: destroying the returned watch erases exactly this
    // entry.
    watchers_.emplace(id, std::move(onChange));
    return std::make_unique<FakeWatch>(*this, id);
  }

  // Changes the availability and reports it to the watchers, on the calling thread.
  void setAvailability(platform::dnssd::Availability now) {
    std::lock_guard lock(mutex_);
    if (availability_ == now) return;
    availability_ = now;
    // Watchers run with the mutex held. A callback must not call a locking method of this object
    // or destroy its own watch, since the mutex is not recursive.
    for (const auto& [id, onChange] : watchers_) onChange(now);
  }

  std::unique_ptr<platform::dnssd::Publication> publish(
      const std::string& name, const std::string& type, const std::string&, std::uint16_t port,
      const platform::dnssd::TxtRecord& txt) override {
    std::function<void()> hook;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      published_.push_back({name, type, port, txt, false});
      // The index is fixed before the hook runs, because the hook may publish another service and
      // lengthen the list.
      index = published_.size() - 1;
      // Taking the hook out under the lock makes it run once, even if two threads publish at the
      // same time.
      hook = std::exchange(onNextPublish_, {});
    }
    // The entry is already visible here, but the caller has no handle yet, so a TXT refresh made
    // by the hook falls into the gap before publish returns. The lock is released, which lets the
    // hook use this object.
    if (hook) hook();
    return std::make_unique<FakePublication>(*this, index);
  }

  std::unique_ptr<platform::dnssd::Browse> browse(
      const std::string&, const std::string&,
      std::function<void(const std::vector<platform::dnssd::BrowseResult>&)> onResults,
      std::function<void()> onFailure) override {
    std::lock_guard lock(mutex_);
    // One set of callbacks is kept: a later browse replaces the earlier one's, and report then
    // reaches the newer browse.
    onResults_ = std::move(onResults);
    onFailure_ = std::move(onFailure);
    browsing_ = true;
    ++browses_;
    return std::make_unique<FakeBrowse>(*this);
  }

  std::optional<platform::dnssd::ResolvedService> resolve(const platform::dnssd::BrowseResult&,
                                                          std::chrono::milliseconds) override {
    // The request and the time limit are ignored. The answer is read without the mutex, so a test
    // sets it before the code under test can resolve; unset, it means that nothing was found.
    return resolved;
  }

  std::vector<Published> published() const {
    std::lock_guard lock(mutex_);
    return published_;
  }
  bool browsing() const {
    std::lock_guard lock(mutex_);
    return browsing_;
  }
  // How many browses were opened.
  int browses() const {
    std::lock_guard lock(mutex_);
    return browses_;
  }
  // Runs `hook` inside the next TXT update, on whichever thread makes it.
  void onNextTxtRecord(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onNextTxtRecord_ = std::move(hook);
  }
  // Runs `hook` inside the next publication, before it is handed back, on the publishing thread.
  void onNextPublish(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onNextPublish_ = std::move(hook);
  }
  // Needs a browse to have been opened, as calling an empty std::function throws. The callback
  // runs on the test's thread without the mutex, so it may use this object.
  void report(const std::vector<platform::dnssd::BrowseResult>& results) { onResults_(results); }
  void fail() { onFailure_(); }

  std::optional<platform::dnssd::ResolvedService> resolved;

 private:
  class FakePublication final : public platform::dnssd::Publication {
   public:
    // An index is kept rather than a pointer, because a later publish may move the vector's
    // elements.
    FakePublication(FakeDnsSd& owner, std::size_t index) : owner_(owner), index_(index) {}
    ~FakePublication() override {
      std::lock_guard lock(owner_.mutex_);
      owner_.published_[index_].withdrawn = true;
    }
    void setTxtRecord(const platform::dnssd::TxtRecord& txt) override {
      std::function<void()> hook;
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.published_[index_].txt = txt;
        // The new record is stored before the hook runs, so the hook already sees it in
        // published().
        hook = std::exchange(owner_.onNextTxtRecord_, {});
      }
      if (hook) hook();
    }
    std::string currentName() const override {
      std::lock_guard lock(owner_.mutex_);
      return owner_.published_[index_].name;
    }

   private:
    FakeDnsSd& owner_;
    std::size_t index_;
  };

  class FakeWatch final : public platform::dnssd::AvailabilityWatch {
   public:
    FakeWatch(FakeDnsSd& owner, std::uint64_t id) : owner_(owner), id_(id) {}
    ~FakeWatch() override {
      std::lock_guard lock(owner_.mutex_);
      owner_.watchers_.erase(id_);
    }

   private:
    FakeDnsSd& owner_;
    std::uint64_t id_;
  };

  class FakeBrowse final : public platform::dnssd::Browse {
   public:
    explicit FakeBrowse(FakeDnsSd& owner) : owner_(owner) {}
    ~FakeBrowse() override {
      std::lock_guard lock(owner_.mutex_);
      // The callbacks stay stored, so a test can still deliver a late report after the browse has
      // closed.
      owner_.browsing_ = false;
    }

   private:
    FakeDnsSd& owner_;
  };

  mutable std::mutex mutex_;
  std::vector<Published> published_;
  std::function<void(const std::vector<platform::dnssd::BrowseResult>&)> onResults_;
  std::function<void()> onFailure_;
  bool browsing_ = false;
  int browses_ = 0;
  platform::dnssd::Availability availability_ = platform::dnssd::Availability::available;
  std::map<std::uint64_t, std::function<void(platform::dnssd::Availability)>> watchers_;
  std::uint64_t nextWatcher_ = 1;
  std::function<void()> onNextTxtRecord_;
  std::function<void()> onNextPublish_;
};

}  // namespace tindrel::testing
