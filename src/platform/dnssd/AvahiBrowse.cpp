/*
 * Follows one service type through avahi-daemon and hands the caller the complete list of settled
 * services whenever it changes. Browser events add or drop entries, and each entry's resolver
 * supplies its TXT record before the entry is first listed. A failing browser ends the whole
 * browse, whereas a failing resolver only leaves its service without a record. The Avahi callbacks
 * take a shared reference to the state first, because the caller's functions may destroy the
 * browse while they run.
 */
#include "platform/dnssd/AvahiBrowse.h"

#include <avahi-common/error.h>
#include <sys/time.h>

#include <optional>
#include <utility>

#include "platform/dnssd/AvahiDiagnostics.h"
#include "platform/dnssd/AvahiEngine.h"
#include "platform/dnssd/AvahiValues.h"

namespace tindrel::platform::dnssd::avahi {

BrowseState::BrowseState(std::shared_ptr<Engine> engine, std::string type, std::string domain,
                         std::function<void(const std::vector<BrowseResult>&)> onResults,
                         std::function<void()> onFailure)
    : engine_(std::move(engine)),
      type_(std::move(type)),
      domain_(std::move(domain)),
      onResults_(std::move(onResults)),
      onFailure_(std::move(onFailure)) {}

// Runs with the engine's Lock held. A null client means no daemon connection and takes the same
// failure path as a browser that could not be created.
void BrowseState::start(AvahiClient* client) {
  if (client != nullptr) {
    browser_.reset(avahi_service_browser_new(
        client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type_.c_str(), domainOrNull(domain_),
        AvahiLookupFlags{}, &BrowseState::onBrowserEvent, this));
    if (!browser_) {
      logFailedCall("avahi_service_browser_new", avahi_client_errno(client), type_);
    }
  } else {
    logDiscovery(LogLevel::warning,
                 "browsing for \"" + type_ + "\" failed: not connected to avahi-daemon");
  }
  if (!browser_ && !engine().usable()) {
    // No thread to report from: the caller hears of it before browse() returns.
    fail();
  } else if (!browser_) {
    // Reported from the poll thread, like every other outcome, never inside browse().
    const AvahiPoll* api = engine().api();
    // Avahi timeouts take an absolute time, so zero lies in the past and the timer is due at once.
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

// Ends the browse for good. It runs a second time when the handle of an already failed browse is
// destroyed, so each step must tolerate repetition.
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
  // Moved out first because stop() clears the member. The call comes last, when the browse is
  // already over, so the callback may drop its handle.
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
  // A full snapshot, not a difference: losing the last service delivers an empty list. The map's
  // order sorts it by interface index, then name.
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

void BrowseState::found(AvahiIfIndex interface, const char* name, const char* type,
                        const char* domain) {
  // The interface is part of the key, so one service seen on two interfaces makes two entries. A
  // repeated announcement is ignored and keeps its existing resolver.
  Key key{interface, name, type, domain};
  if (entries_.contains(key)) {
    return;
  }
  // Allocated separately because the resolver keeps this address as its userdata, which must stay
  // valid when the entry moves into the map.
  auto entry = std::make_unique<Entry>();
  entry->owner = this;
  entry->result = BrowseResult{name, type, domain, interface, std::nullopt};
  AvahiClient* client = engine().connectedClient();
  if (client != nullptr) {
    // The resolver stays open while the service is present, so later TXT changes arrive.
    entry->resolver.reset(avahi_service_resolver_new(
        client, interface, AVAHI_PROTO_INET, name, type, domain, AVAHI_PROTO_INET,
        AvahiLookupFlags{}, &BrowseState::onResolverEvent, entry.get()));
    if (!entry->resolver) {
      logFailedCall("avahi_service_resolver_new", avahi_client_errno(client), name);
    }
  }
  // Without a resolver no TXT record will ever come, so the service is listed at once without one.
  const bool reportNow = !entry->resolver;
  entry->settled = reportNow;
  entries_.emplace(std::move(key), std::move(entry));
  if (reportNow) {
    report();
  }
}

void BrowseState::lost(AvahiIfIndex interface, const char* name, const char* type,
                       const char* domain) {
  const auto it = entries_.find(Key{interface, name, type, domain});
  if (it == entries_.end()) {
    return;
  }
  // Read before the erase frees the entry. A service still waiting for its record was never
  // reported, so its loss changes nothing for the caller.
  const bool wasReported = it->second->settled;
  entries_.erase(it);
  if (wasReported) {
    report();
  }
}

void BrowseState::onBrowserEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                                 AvahiProtocol, AvahiBrowserEvent event, const char* name,
                                 const char* type, const char* domain, AvahiLookupResultFlags,
                                 void* userdata) {
  auto* self = static_cast<BrowseState*>(userdata);
  auto scope = self->engine().dispatching();
  auto keep = self->shared_from_this();
  switch (event) {
    case AVAHI_BROWSER_NEW:
      keep->found(interface, name, type, domain);
      return;
    case AVAHI_BROWSER_REMOVE:
      keep->lost(interface, name, type, domain);
      return;
    case AVAHI_BROWSER_FAILURE:
      // Logged before fail(), which releases the browser that the error code is read through.
      logDiscovery(LogLevel::warning,
                   "avahi service browser for \"" + keep->type_ + "\" failed: " +
                       errorText(avahi_client_errno(avahi_service_browser_get_client(browser))));
      keep->fail();
      return;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    // Neither event ends the browse; the browser stays open for later arrivals and departures.
    case AVAHI_BROWSER_ALL_FOR_NOW:
      return;
  }
}

void BrowseState::onResolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                                  AvahiResolverEvent event, const char* name, const char*,
                                  const char*, const char*, const AvahiAddress*, std::uint16_t,
                                  AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
  auto* entry = static_cast<Entry*>(userdata);
  BrowseState* self = entry->owner;
  auto scope = self->engine().dispatching();
  auto keep = self->shared_from_this();
  std::optional<TxtRecord> record;
  if (event == AVAHI_RESOLVER_FOUND) {
    record = fromStringList(txt);
  } else {
    // A service that left while being read ends this way too, so this is no warning.
    logDiscovery(LogLevel::info,
                 std::string("reading the TXT record of \"") + (name != nullptr ? name : "") +
                     "\" failed: " +
                     errorText(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
    // A resolver that failed is finished; the service stays listed without its record.
    entry->resolver.reset();
  }
  // The first answer is reported even without a record. After that only a different record counts,
  // so a repeat of the same TXT data stays silent, while a failure after a successful read drops
  // the record and is reported.
  const bool changed = !entry->settled || entry->result.txt != record;
  entry->settled = true;
  entry->result.txt = std::move(record);
  if (changed) {
    // The callback may stop the browse and free every entry, so `entry` must not be used after
    // this.
    keep->report();
  }
}

AvahiBrowse::AvahiBrowse(std::shared_ptr<BrowseState> state) : state_(std::move(state)) {}

AvahiBrowse::~AvahiBrowse() {
  // The lock is released before state_ is destroyed, so the engine still exists when it unlocks.
  Engine::Lock lock(state_->engine());
  state_->stop();
}

}  // namespace tindrel::platform::dnssd::avahi
