#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "platform/dnssd/AvahiHandles.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::platform::dnssd::avahi {

class BrowseState;
struct PendingResolution;
class PublicationState;

// Marks the current thread as running a callback of `poll` for as long as it lives. Avahi's
// poll mutex is not recursive and its thread already holds it while dispatching, so code
// reached from a callback must know not to take it again.
class DispatchScope {
 public:
  explicit DispatchScope(const AvahiThreadedPoll* poll);
  ~DispatchScope();
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

  // The poll whose callback this thread is running, or null.
  static const AvahiThreadedPoll* current();

 private:
  const AvahiThreadedPoll* previous_;
};

// Owns the poll thread and the client; every other object here reaches Avahi through it and
// keeps it alive, so handles may outlive the DnsSd that made them.
class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool usable() const { return started_; }
  // Read without the Lock: a change is also reported to every watcher.
  Availability availability() const { return availability_.load(); }
  const AvahiPoll* api() const { return avahi_threaded_poll_get(poll_.get()); }

  // Serialises a foreign thread with the poll thread; a no-op on the poll thread itself.
  class Lock {
   public:
    explicit Lock(Engine& engine);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    AvahiThreadedPoll* poll_;
    bool taken_;
  };

  bool onPollThread() const { return DispatchScope::current() == poll_.get(); }
  DispatchScope dispatching() const { return DispatchScope(poll_.get()); }

  // Callers hold the Lock.
  AvahiClient* connectedClient() const;
  AvahiClient* runningClient() const;
  void add(PublicationState* p) { publications_.insert(p); }
  void remove(PublicationState* p) { publications_.erase(p); }
  void add(BrowseState* b) { browses_.insert(b); }
  void remove(BrowseState* b) { browses_.erase(b); }
  void add(PendingResolution* r) { resolutions_.insert(r); }
  void remove(PendingResolution* r) { resolutions_.erase(r); }
  std::uint64_t addWatcher(std::function<void(Availability)> onChange);
  void removeWatcher(std::uint64_t id) { watchers_.erase(id); }

 private:
  static void onClientState(AvahiClient* client, AvahiClientState state, void* userdata);
  static void onReconnectDue(AvahiTimeout* timeout, void* userdata);
  void connect();
  void scheduleReconnect();
  void clientStateChanged(AvahiClient* client, AvahiClientState state);
  // On a change only: logs `why` (a warning when out of reach) and tells the watchers.
  void setAvailability(Availability now, std::string_view why);

  ThreadedPollPtr poll_;
  ClientPtr client_;
  TimeoutPtr reconnectDue_{nullptr, TimeoutDeleter{}};
  bool started_ = false;
  // A daemon that stays away is retried every second; only a change of this is logged.
  std::atomic<Availability> availability_{Availability::available};
  std::map<std::uint64_t, std::function<void(Availability)>> watchers_;
  std::uint64_t nextWatcher_ = 1;
  std::set<PublicationState*> publications_;
  std::set<BrowseState*> browses_;
  std::set<PendingResolution*> resolutions_;
};

}  // namespace tindrel::platform::dnssd::avahi
