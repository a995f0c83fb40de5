#include "platform/dnssd/AvahiEngine.h"

#include <avahi-common/error.h>

#include <optional>
#include <string>

#include "platform/dnssd/AvahiBrowse.h"
#include "platform/dnssd/AvahiDiagnostics.h"
#include "platform/dnssd/AvahiPublication.h"
#include "platform/dnssd/AvahiResolution.h"
#include "platform/dnssd/AvahiValues.h"

namespace tindrel::platform::dnssd::avahi {
namespace {

thread_local const AvahiThreadedPoll* tlDispatchingPoll = nullptr;

// A daemon that vanished is looked for again this often; a restart takes about this long.
constexpr long kReconnectDelayMs = 1000;

}  // namespace

DispatchScope::DispatchScope(const AvahiThreadedPoll* poll) : previous_(tlDispatchingPoll) {
  tlDispatchingPoll = poll;
}

DispatchScope::~DispatchScope() { tlDispatchingPoll = previous_; }

const AvahiThreadedPoll* DispatchScope::current() { return tlDispatchingPoll; }

Engine::Engine() {
  poll_.reset(avahi_threaded_poll_new());
  if (!poll_) {
    setAvailability(Availability::failed,
                    "avahi_threaded_poll_new failed: advertising and browsing are off");
    return;
  }
  connect();
  if (avahi_threaded_poll_start(poll_.get()) == 0) {
    started_ = true;
  } else {
    setAvailability(Availability::failed,
                    "avahi_threaded_poll_start failed: advertising and browsing are off");
  }
}

Engine::~Engine() {
  if (started_) {
    avahi_threaded_poll_stop(poll_.get());
  }
  reconnectDue_.reset();
  client_.reset();
}

Engine::Lock::Lock(Engine& engine)
    : poll_(engine.poll_.get()), taken_(DispatchScope::current() != poll_ && engine.started_) {
  if (taken_) {
    avahi_threaded_poll_lock(poll_);
  }
}

Engine::Lock::~Lock() {
  if (taken_) {
    avahi_threaded_poll_unlock(poll_);
  }
}

AvahiClient* Engine::connectedClient() const {
  if (!client_) {
    return nullptr;
  }
  const AvahiClientState state = avahi_client_get_state(client_.get());
  const bool connected = state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING ||
                         state == AVAHI_CLIENT_S_COLLISION;
  return connected ? client_.get() : nullptr;
}

AvahiClient* Engine::runningClient() const {
  return client_ && avahi_client_get_state(client_.get()) == AVAHI_CLIENT_S_RUNNING ? client_.get()
                                                                                    : nullptr;
}

void Engine::onClientState(AvahiClient* client, AvahiClientState state, void* userdata) {
  auto* self = static_cast<Engine*>(userdata);
  auto scope = self->dispatching();
  self->clientStateChanged(client, state);
}

void Engine::onReconnectDue(AvahiTimeout*, void* userdata) {
  auto* self = static_cast<Engine*>(userdata);
  auto scope = self->dispatching();
  self->client_.reset();
  self->connect();
}

// NO_FAIL makes a client that waits on the bus for a daemon that is not there yet; without
// a bus at all there is no client, and the retry timer stands in for one.
void Engine::connect() {
  int error = 0;
  client_.reset(
      avahi_client_new(api(), AVAHI_CLIENT_NO_FAIL, &Engine::onClientState, this, &error));
  if (!client_) {
    setAvailability(
        error == AVAHI_ERR_NO_DAEMON ? Availability::daemonNotRunning : Availability::failed,
        "avahi_client_new failed: " + errorText(error));
    scheduleReconnect();
  }
}

std::uint64_t Engine::addWatcher(std::function<void(Availability)> onChange) {
  const std::uint64_t id = nextWatcher_++;
  watchers_.emplace(id, std::move(onChange));
  return id;
}

void Engine::setAvailability(Availability now, std::string_view why) {
  if (availability_.load() == now) {
    return;
  }
  availability_.store(now);
  logDiscovery(now == Availability::available ? LogLevel::info : LogLevel::warning, why);
  for (const auto& [id, onChange] : watchers_) {
    onChange(now);
  }
}

void Engine::scheduleReconnect() {
  const timeval due = afterMs(kReconnectDelayMs);
  if (reconnectDue_) {
    api()->timeout_update(reconnectDue_.get(), &due);
  } else {
    reconnectDue_ = TimeoutPtr(api()->timeout_new(api(), &due, &Engine::onReconnectDue, this),
                               TimeoutDeleter{api()});
  }
}

void Engine::clientStateChanged(AvahiClient* client, AvahiClientState state) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      setAvailability(Availability::available, "avahi-daemon is reachable now");
      for (PublicationState* p : publications_) {
        p->establish(client);
      }
      break;
    case AVAHI_CLIENT_S_COLLISION:
      logDiscovery(LogLevel::info,
                   "avahi-daemon's host name collides with another host's; services are "
                   "withdrawn until it has a new one");
      [[fallthrough]];
    case AVAHI_CLIENT_S_REGISTERING:
      // Browsing works already; publishing waits for the host name.
      setAvailability(Availability::available, "avahi-daemon is reachable now");
      // The host name is being (re)established; services follow once it is settled.
      for (PublicationState* p : publications_) {
        p->withdrawForNow();
      }
      break;
    case AVAHI_CLIENT_FAILURE: {
      // A daemon that stopped disconnects its clients; one that is back gets a new client.
      const int error = avahi_client_errno(client);
      setAvailability(error == AVAHI_ERR_DISCONNECTED || error == AVAHI_ERR_NO_DAEMON
                          ? Availability::daemonNotRunning
                          : Availability::failed,
                      "avahi client failed: " + errorText(error) + "; connecting again");
      // Everything the dead client made goes before the client itself is replaced.
      for (PublicationState* p : publications_) {
        p->forget();
      }
      for (PendingResolution* r : resolutions_) {
        r->resolver.reset();
        r->finish(std::nullopt);
      }
      // fail() may end a browse, which removes it from the set being walked.
      const std::set<BrowseState*> browses = browses_;
      for (BrowseState* b : browses) {
        if (browses_.contains(b)) {
          b->fail();
        }
      }
      // The client cannot recover by itself and cannot be freed inside its own callback.
      scheduleReconnect();
      break;
    }
    case AVAHI_CLIENT_CONNECTING:
      // Avahi's own words, as when there is no bus at all, so one filter finds both.
      setAvailability(Availability::daemonNotRunning,
                      "waiting for avahi-daemon to appear on the system bus: " +
                          errorText(AVAHI_ERR_NO_DAEMON));
      break;
  }
}

}  // namespace tindrel::platform::dnssd::avahi
