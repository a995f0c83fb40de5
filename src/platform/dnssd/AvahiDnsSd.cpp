#include "platform/dnssd/AvahiDnsSd.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <sys/time.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

namespace tindrel::platform::dnssd {
namespace {

// Avahi's poll mutex is not recursive and its thread already holds it while dispatching, so
// code reached from a callback must know not to take it again.
thread_local const AvahiThreadedPoll* tlDispatchingPoll = nullptr;

class DispatchScope {
 public:
  explicit DispatchScope(const AvahiThreadedPoll* poll) : previous_(tlDispatchingPoll) {
    tlDispatchingPoll = poll;
  }
  ~DispatchScope() { tlDispatchingPoll = previous_; }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  const AvahiThreadedPoll* previous_;
};

struct ThreadedPollDeleter {
  void operator()(AvahiThreadedPoll* p) const { avahi_threaded_poll_free(p); }
};
struct ClientDeleter {
  void operator()(AvahiClient* c) const { avahi_client_free(c); }
};
struct EntryGroupDeleter {
  void operator()(AvahiEntryGroup* g) const { avahi_entry_group_free(g); }
};
struct ServiceBrowserDeleter {
  void operator()(AvahiServiceBrowser* b) const { avahi_service_browser_free(b); }
};
struct ServiceResolverDeleter {
  void operator()(AvahiServiceResolver* r) const { avahi_service_resolver_free(r); }
};
struct StringListDeleter {
  void operator()(AvahiStringList* l) const { avahi_string_list_free(l); }
};
struct AvahiFreeDeleter {
  void operator()(char* p) const { avahi_free(p); }
};
// Timeouts belong to a poll's function table rather than to a free function.
struct TimeoutDeleter {
  const AvahiPoll* api = nullptr;
  void operator()(AvahiTimeout* t) const { api->timeout_free(t); }
};

using ThreadedPollPtr = std::unique_ptr<AvahiThreadedPoll, ThreadedPollDeleter>;
using ClientPtr = std::unique_ptr<AvahiClient, ClientDeleter>;
using EntryGroupPtr = std::unique_ptr<AvahiEntryGroup, EntryGroupDeleter>;
using ServiceBrowserPtr = std::unique_ptr<AvahiServiceBrowser, ServiceBrowserDeleter>;
using ServiceResolverPtr = std::unique_ptr<AvahiServiceResolver, ServiceResolverDeleter>;
using StringListPtr = std::unique_ptr<AvahiStringList, StringListDeleter>;
using AvahiStringPtr = std::unique_ptr<char, AvahiFreeDeleter>;
using TimeoutPtr = std::unique_ptr<AvahiTimeout, TimeoutDeleter>;

// A daemon that vanished is looked for again this often; a restart takes about this long.
constexpr long kReconnectDelayMs = 1000;

StringListPtr toStringList(const TxtRecord& txt) {
  AvahiStringList* list = nullptr;
  for (const auto& [key, value] : txt) {
    list = avahi_string_list_add_pair_arbitrary(
        list, key.c_str(), reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  }
  return StringListPtr(list);
}

TxtRecord fromStringList(AvahiStringList* list) {
  TxtRecord txt;
  for (AvahiStringList* it = list; it != nullptr; it = avahi_string_list_get_next(it)) {
    char* rawKey = nullptr;
    char* rawValue = nullptr;
    std::size_t size = 0;
    if (avahi_string_list_get_pair(it, &rawKey, &rawValue, &size) < 0) {
      continue;
    }
    AvahiStringPtr key(rawKey);
    AvahiStringPtr value(rawValue);
    // The first occurrence of a key wins, as DNS-SD readers are told to do.
    txt.emplace(key.get(), value ? std::string(value.get(), size) : std::string());
  }
  return txt;
}

const char* domainOrNull(const std::string& domain) {
  return domain.empty() ? nullptr : domain.c_str();
}

timeval afterMs(long ms) {
  timeval tv{};
  avahi_elapse_time(&tv, static_cast<unsigned>(ms), 0);
  return tv;
}

class Engine;

// One resolution's outcome, handed from the poll thread to the waiting caller.
struct PendingResolution {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<ResolvedService> result;
  ServiceResolverPtr resolver;

  void finish(std::optional<ResolvedService> found) {
    {
      std::lock_guard lock(mutex);
      if (finished) {
        return;
      }
      finished = true;
      result = found;
    }
    done.notify_all();
  }

  static void onEvent(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                      const char*, const char*, const char*, const char*,
                      const AvahiAddress* address, std::uint16_t port, AvahiStringList*,
                      AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<PendingResolution*>(userdata);
    std::optional<ResolvedService> found;
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr && address->proto == AVAHI_PROTO_INET) {
      found = ResolvedService{ntohl(address->data.ipv4.address), port};
    }
    self->finish(found);
  }
};

class PublicationState {
 public:
  PublicationState(std::shared_ptr<Engine> engine, std::string name, std::string type,
                   std::string domain, std::uint16_t port, TxtRecord txt)
      : engine_(std::move(engine)),
        name_(std::move(name)),
        type_(std::move(type)),
        domain_(std::move(domain)),
        port_(port),
        txt_(std::move(txt)) {}

  Engine& engine() { return *engine_; }
  const std::string& name() const { return name_; }

  void establish(AvahiClient* client);
  void withdrawForNow() {
    if (group_) {
      avahi_entry_group_reset(group_.get());
    }
  }
  void forget() { group_.reset(); }
  void setTxt(const TxtRecord& txt);

 private:
  static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);
  void addAndCommit(AvahiEntryGroup* group);
  void takeAlternativeName() {
    AvahiStringPtr alternative(avahi_alternative_service_name(name_.c_str()));
    if (alternative) {
      name_ = alternative.get();
    }
  }

  std::shared_ptr<Engine> engine_;
  std::string name_;
  std::string type_;
  std::string domain_;
  std::uint16_t port_;
  TxtRecord txt_;
  EntryGroupPtr group_;
};

class BrowseState : public std::enable_shared_from_this<BrowseState> {
 public:
  BrowseState(std::shared_ptr<Engine> engine, std::string type, std::string domain,
              std::function<void(const std::vector<BrowseResult>&)> onResults,
              std::function<void()> onFailure)
      : engine_(std::move(engine)),
        type_(std::move(type)),
        domain_(std::move(domain)),
        onResults_(std::move(onResults)),
        onFailure_(std::move(onFailure)) {}

  Engine& engine() { return *engine_; }
  void start(AvahiClient* client);
  void fail();
  void stop();

 private:
  using Key = std::tuple<int, std::string, std::string, std::string>;
  struct Entry {
    BrowseState* owner = nullptr;
    BrowseResult result;
    ServiceResolverPtr resolver;
    // Held back from reports until its TXT record has been read or given up on.
    bool settled = false;
  };

  static void onBrowserEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                             AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                             const char* type, const char* domain, AvahiLookupResultFlags flags,
                             void* userdata);
  static void onResolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                              AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                              const char* type, const char* domain, const char* host,
                              const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                              AvahiLookupResultFlags flags, void* userdata);
  static void onFailureDue(AvahiTimeout* timeout, void* userdata);
  void report();

  std::shared_ptr<Engine> engine_;
  std::string type_;
  std::string domain_;
  std::function<void(const std::vector<BrowseResult>&)> onResults_;
  std::function<void()> onFailure_;
  ServiceBrowserPtr browser_;
  TimeoutPtr failureDue_;
  std::map<Key, std::unique_ptr<Entry>> entries_;
  bool over_ = false;
};

// Owns the poll thread and the client; every other object here reaches Avahi through it and
// keeps it alive, so handles may outlive the DnsSd that made them.
class Engine {
 public:
  Engine() {
    poll_.reset(avahi_threaded_poll_new());
    if (!poll_) {
      return;
    }
    connect();
    if (avahi_threaded_poll_start(poll_.get()) == 0) {
      started_ = true;
    }
  }

  ~Engine() {
    if (started_) {
      avahi_threaded_poll_stop(poll_.get());
    }
    reconnectDue_.reset();
    client_.reset();
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool usable() const { return started_; }
  const AvahiPoll* api() const { return avahi_threaded_poll_get(poll_.get()); }

  // Serialises a foreign thread with the poll thread; a no-op on the poll thread itself.
  class Lock {
   public:
    explicit Lock(Engine& engine)
        : poll_(engine.poll_.get()), taken_(tlDispatchingPoll != poll_ && engine.started_) {
      if (taken_) {
        avahi_threaded_poll_lock(poll_);
      }
    }
    ~Lock() {
      if (taken_) {
        avahi_threaded_poll_unlock(poll_);
      }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    AvahiThreadedPoll* poll_;
    bool taken_;
  };

  bool onPollThread() const { return tlDispatchingPoll == poll_.get(); }
  DispatchScope dispatching() const { return DispatchScope(poll_.get()); }

  // Callers hold the Lock.
  AvahiClient* connectedClient() const {
    if (!client_) {
      return nullptr;
    }
    const AvahiClientState state = avahi_client_get_state(client_.get());
    const bool connected = state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING ||
                           state == AVAHI_CLIENT_S_COLLISION;
    return connected ? client_.get() : nullptr;
  }
  AvahiClient* runningClient() const {
    return client_ && avahi_client_get_state(client_.get()) == AVAHI_CLIENT_S_RUNNING
               ? client_.get()
               : nullptr;
  }
  void add(PublicationState* p) { publications_.insert(p); }
  void remove(PublicationState* p) { publications_.erase(p); }
  void add(BrowseState* b) { browses_.insert(b); }
  void remove(BrowseState* b) { browses_.erase(b); }
  void add(PendingResolution* r) { resolutions_.insert(r); }
  void remove(PendingResolution* r) { resolutions_.erase(r); }

 private:
  static void onClientState(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<Engine*>(userdata);
    auto scope = self->dispatching();
    self->clientStateChanged(client, state);
  }

  static void onReconnectDue(AvahiTimeout*, void* userdata) {
    auto* self = static_cast<Engine*>(userdata);
    auto scope = self->dispatching();
    self->client_.reset();
    self->connect();
  }

  // NO_FAIL makes a client that waits on the bus for a daemon that is not there yet; without
  // a bus at all there is no client, and the retry timer stands in for one.
  void connect() {
    int error = 0;
    client_.reset(
        avahi_client_new(api(), AVAHI_CLIENT_NO_FAIL, &Engine::onClientState, this, &error));
    if (!client_) {
      scheduleReconnect();
    }
  }

  void scheduleReconnect() {
    const timeval due = afterMs(kReconnectDelayMs);
    if (reconnectDue_) {
      api()->timeout_update(reconnectDue_.get(), &due);
    } else {
      reconnectDue_ = TimeoutPtr(api()->timeout_new(api(), &due, &Engine::onReconnectDue, this),
                                 TimeoutDeleter{api()});
    }
  }

  void clientStateChanged(AvahiClient* client, AvahiClientState state) {
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        for (PublicationState* p : publications_) {
          p->establish(client);
        }
        break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        // The host name is being (re)established; services follow once it is settled.
        for (PublicationState* p : publications_) {
          p->withdrawForNow();
        }
        break;
      case AVAHI_CLIENT_FAILURE: {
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
        break;
    }
  }

  ThreadedPollPtr poll_;
  ClientPtr client_;
  TimeoutPtr reconnectDue_{nullptr, TimeoutDeleter{}};
  bool started_ = false;
  std::set<PublicationState*> publications_;
  std::set<BrowseState*> browses_;
  std::set<PendingResolution*> resolutions_;
};

void PublicationState::establish(AvahiClient* client) {
  if (!group_) {
    group_.reset(avahi_entry_group_new(client, &PublicationState::onGroupState, this));
    if (!group_) {
      return;
    }
  }
  if (avahi_entry_group_is_empty(group_.get())) {
    addAndCommit(group_.get());
  }
}

void PublicationState::addAndCommit(AvahiEntryGroup* group) {
  const StringListPtr txt = toStringList(txt_);
  // A clash with a service this daemon already holds is reported here rather than through
  // the group's state, and must be resolved the same way.
  constexpr int kMaxLocalRenames = 16;
  for (int attempt = 0; attempt < kMaxLocalRenames; ++attempt) {
    const int result = avahi_entry_group_add_service_strlst(
        group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, name_.c_str(),
        type_.c_str(), domainOrNull(domain_), nullptr, port_, txt.get());
    if (result == AVAHI_ERR_COLLISION) {
      takeAlternativeName();
      continue;
    }
    if (result == AVAHI_OK) {
      avahi_entry_group_commit(group);
    }
    return;
  }
}

void PublicationState::onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                    void* userdata) {
  auto* self = static_cast<PublicationState*>(userdata);
  auto scope = self->engine().dispatching();
  // Avahi leaves renaming to its clients; without it, a second device with our name would
  // stay invisible.
  if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    self->takeAlternativeName();
    avahi_entry_group_reset(group);
    self->addAndCommit(group);
  }
}

void PublicationState::setTxt(const TxtRecord& txt) {
  txt_ = txt;
  if (!group_ || avahi_entry_group_is_empty(group_.get())) {
    return;
  }
  const StringListPtr list = toStringList(txt_);
  if (avahi_entry_group_update_service_txt_strlst(group_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                  AvahiPublishFlags{}, name_.c_str(), type_.c_str(),
                                                  domainOrNull(domain_), list.get()) < 0) {
    avahi_entry_group_reset(group_.get());
    addAndCommit(group_.get());
  }
}

void BrowseState::start(AvahiClient* client) {
  if (client != nullptr) {
    browser_.reset(avahi_service_browser_new(
        client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type_.c_str(), domainOrNull(domain_),
        AvahiLookupFlags{}, &BrowseState::onBrowserEvent, this));
  }
  if (!browser_ && !engine().usable()) {
    // No thread to report from: the caller hears of it before browse() returns.
    fail();
  } else if (!browser_) {
    // Reported from the poll thread, like every other outcome, never inside browse().
    const AvahiPoll* api = engine().api();
    const timeval now{};
    failureDue_ = TimeoutPtr(api->timeout_new(api, &now, &BrowseState::onFailureDue, this),
                             TimeoutDeleter{api});
  }
}

void BrowseState::onFailureDue(AvahiTimeout*, void* userdata) {
  auto* self = static_cast<BrowseState*>(userdata);
  auto scope = self->engine().dispatching();
  auto keep = self->shared_from_this();
  keep->fail();
}

void BrowseState::stop() {
  over_ = true;
  engine().remove(this);
  entries_.clear();
  browser_.reset();
  failureDue_.reset();
  onResults_ = nullptr;
  onFailure_ = nullptr;
}

void BrowseState::fail() {
  if (over_) {
    return;
  }
  auto onFailure = std::move(onFailure_);
  stop();
  if (onFailure) {
    onFailure();
  }
}

void BrowseState::report() {
  if (over_ || !onResults_) {
    return;
  }
  std::vector<BrowseResult> results;
  for (const auto& [key, entry] : entries_) {
    if (entry->settled) {
      results.push_back(entry->result);
    }
  }
  // A copy, because the callback may end this browse and with it the stored function.
  auto onResults = onResults_;
  onResults(results);
}

void BrowseState::onBrowserEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol,
                                 AvahiBrowserEvent event, const char* name, const char* type,
                                 const char* domain, AvahiLookupResultFlags, void* userdata) {
  auto* self = static_cast<BrowseState*>(userdata);
  auto scope = self->engine().dispatching();
  auto keep = self->shared_from_this();
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      Key key{interface, name, type, domain};
      if (self->entries_.contains(key)) {
        return;
      }
      auto entry = std::make_unique<Entry>();
      entry->owner = self;
      entry->result = BrowseResult{name, type, domain, interface, std::nullopt};
      AvahiClient* client = self->engine().connectedClient();
      if (client != nullptr) {
        // The resolver stays open while the service is present, so later TXT changes arrive.
        entry->resolver.reset(avahi_service_resolver_new(
            client, interface, AVAHI_PROTO_INET, name, type, domain, AVAHI_PROTO_INET,
            AvahiLookupFlags{}, &BrowseState::onResolverEvent, entry.get()));
      }
      const bool reportNow = !entry->resolver;
      entry->settled = reportNow;
      self->entries_.emplace(std::move(key), std::move(entry));
      if (reportNow) {
        self->report();
      }
      return;
    }
    case AVAHI_BROWSER_REMOVE: {
      const auto it = self->entries_.find(Key{interface, name, type, domain});
      if (it == self->entries_.end()) {
        return;
      }
      const bool wasReported = it->second->settled;
      self->entries_.erase(it);
      if (wasReported) {
        self->report();
      }
      return;
    }
    case AVAHI_BROWSER_FAILURE:
      self->fail();
      return;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW:
      return;
  }
}

void BrowseState::onResolverEvent(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol,
                                  AvahiResolverEvent event, const char*, const char*, const char*,
                                  const char*, const AvahiAddress*, std::uint16_t,
                                  AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
  auto* entry = static_cast<Entry*>(userdata);
  BrowseState* self = entry->owner;
  auto scope = self->engine().dispatching();
  auto keep = self->shared_from_this();
  std::optional<TxtRecord> record;
  if (event == AVAHI_RESOLVER_FOUND) {
    record = fromStringList(txt);
  } else {
    // A resolver that failed is finished; the service stays listed without its record.
    entry->resolver.reset();
  }
  const bool changed = !entry->settled || entry->result.txt != record;
  entry->settled = true;
  entry->result.txt = std::move(record);
  if (changed) {
    keep->report();
  }
}

class AvahiPublication final : public Publication {
 public:
  explicit AvahiPublication(std::shared_ptr<PublicationState> state) : state_(std::move(state)) {}
  ~AvahiPublication() override {
    Engine::Lock lock(state_->engine());
    state_->engine().remove(state_.get());
    state_->forget();
  }
  AvahiPublication(const AvahiPublication&) = delete;
  AvahiPublication& operator=(const AvahiPublication&) = delete;

  void setTxtRecord(const TxtRecord& txt) override {
    Engine::Lock lock(state_->engine());
    state_->setTxt(txt);
  }
  std::string currentName() const override {
    Engine::Lock lock(state_->engine());
    return state_->name();
  }

 private:
  std::shared_ptr<PublicationState> state_;
};

class AvahiBrowse final : public Browse {
 public:
  explicit AvahiBrowse(std::shared_ptr<BrowseState> state) : state_(std::move(state)) {}
  ~AvahiBrowse() override {
    Engine::Lock lock(state_->engine());
    state_->stop();
  }
  AvahiBrowse(const AvahiBrowse&) = delete;
  AvahiBrowse& operator=(const AvahiBrowse&) = delete;

 private:
  std::shared_ptr<BrowseState> state_;
};

class AvahiDnsSd final : public DnsSd {
 public:
  AvahiDnsSd() : engine_(std::make_shared<Engine>()) {}

  std::unique_ptr<Publication> publish(const std::string& name, const std::string& type,
                                       const std::string& domain, std::uint16_t port,
                                       const TxtRecord& txt) override {
    auto state = std::make_shared<PublicationState>(engine_, name, type, domain, port, txt);
    Engine::Lock lock(*engine_);
    engine_->add(state.get());
    if (AvahiClient* client = engine_->runningClient()) {
      state->establish(client);
    }
    return std::make_unique<AvahiPublication>(std::move(state));
  }

  std::unique_ptr<Browse> browse(const std::string& type, const std::string& domain,
                                 std::function<void(const std::vector<BrowseResult>&)> onResults,
                                 std::function<void()> onFailure) override {
    auto state = std::make_shared<BrowseState>(engine_, type, domain, std::move(onResults),
                                               std::move(onFailure));
    Engine::Lock lock(*engine_);
    engine_->add(state.get());
    state->start(engine_->usable() ? engine_->connectedClient() : nullptr);
    return std::make_unique<AvahiBrowse>(std::move(state));
  }

  std::optional<ResolvedService> resolve(const BrowseResult& service,
                                         std::chrono::milliseconds timeout) override {
    if (engine_->onPollThread() || !engine_->usable()) {
      return std::nullopt;
    }
    PendingResolution pending;
    {
      Engine::Lock lock(*engine_);
      AvahiClient* client = engine_->connectedClient();
      if (client == nullptr) {
        return std::nullopt;
      }
      const AvahiIfIndex interface =
          service.interfaceIndex >= 0 ? service.interfaceIndex : AVAHI_IF_UNSPEC;
      pending.resolver.reset(avahi_service_resolver_new(
          client, interface, AVAHI_PROTO_INET, service.name.c_str(), service.type.c_str(),
          domainOrNull(service.domain), AVAHI_PROTO_INET, AvahiLookupFlags{},
          &PendingResolution::onEvent, &pending));
      if (!pending.resolver) {
        return std::nullopt;
      }
      engine_->add(&pending);
    }
    {
      std::unique_lock lock(pending.mutex);
      pending.done.wait_for(lock, timeout, [&] { return pending.finished; });
    }
    pending.finish(std::nullopt);
    // Freed under the poll lock, so no callback can still be reaching `pending`.
    Engine::Lock lock(*engine_);
    engine_->remove(&pending);
    pending.resolver.reset();
    return pending.result;
  }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::shared_ptr<DnsSd> makeAvahiDnsSd() { return std::make_shared<AvahiDnsSd>(); }

}  // namespace tindrel::platform::dnssd
