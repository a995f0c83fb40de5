/*
 * Splits a browse into the working state and the handle its caller owns. BrowseState holds the
 * Avahi objects and the caller's functions; destroying AvahiBrowse stops it. Avahi gets raw
 * pointers as userdata, from which the static callbacks find the state and call
 * shared_from_this(), so a BrowseState must be owned by a shared_ptr before start() is called.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dnssd/AvahiHandles.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::platform::dnssd::avahi {

class Engine;

// One running browse as the poll thread keeps it: a service browser, and one resolver per
// service found that stays open to follow its TXT record. Callers hold the engine's Lock.
class BrowseState : public std::enable_shared_from_this<BrowseState> {
 public:
  BrowseState(std::shared_ptr<Engine> engine, std::string type, std::string domain,
              std::function<void(const std::vector<BrowseResult>&)> onResults,
              std::function<void()> onFailure);

  Engine& engine() { return *engine_; }
  void start(AvahiClient* client);
  void fail();
  void stop();

 private:
  using Key = std::tuple<int, std::string, std::string, std::string>;
  // One service on one interface; erasing it also closes its resolver.
  struct Entry {
    // Lets onResolverEvent(), which receives only the entry, find its browse.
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
  void found(AvahiIfIndex interface, const char* name, const char* type, const char* domain);
  void lost(AvahiIfIndex interface, const char* name, const char* type, const char* domain);
  void report();

  // Declared first and so destroyed last: the Avahi handles below are released while the engine is
  // still held.
  std::shared_ptr<Engine> engine_;
  std::string type_;
  std::string domain_;
  std::function<void(const std::vector<BrowseResult>&)> onResults_;
  std::function<void()> onFailure_;
  ServiceBrowserPtr browser_;
  // Set only when start() could not create a browser but the engine is usable; it carries the
  // failure to the poll thread.
  TimeoutPtr failureDue_;
  std::map<Key, std::unique_ptr<Entry>> entries_;
  // Set by stop() and never cleared, so a failure is reported at most once and no results follow
  // it.
  bool over_ = false;
};

class AvahiBrowse final : public Browse {
 public:
  explicit AvahiBrowse(std::shared_ptr<BrowseState> state);
  ~AvahiBrowse() override;
  AvahiBrowse(const AvahiBrowse&) = delete;
  AvahiBrowse& operator=(const AvahiBrowse&) = delete;

 private:
  std::shared_ptr<BrowseState> state_;
};

}  // namespace tindrel::platform::dnssd::avahi
