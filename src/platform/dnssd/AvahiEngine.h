#pragma once

#include <set>

#include "platform/dnssd/AvahiHandles.h"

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

 private:
  static void onClientState(AvahiClient* client, AvahiClientState state, void* userdata);
  static void onReconnectDue(AvahiTimeout* timeout, void* userdata);
  void connect();
  void scheduleReconnect();
  void clientStateChanged(AvahiClient* client, AvahiClientState state);

  ThreadedPollPtr poll_;
  ClientPtr client_;
  TimeoutPtr reconnectDue_{nullptr, TimeoutDeleter{}};
  bool started_ = false;
  // A daemon that stays away is retried every second; its failure is logged once, not each time.
  int loggedConnectError_ = 0;
  bool outageLogged_ = false;
  std::set<PublicationState*> publications_;
  std::set<BrowseState*> browses_;
  std::set<PendingResolution*> resolutions_;
};

}  // namespace tindrel::platform::dnssd::avahi
