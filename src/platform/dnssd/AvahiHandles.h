/*
 * Ties Avahi objects to the calls that free them, so resetting or destroying a handle releases
 * what it holds. A std::unique_ptr does not call its deleter on null, so empty handles need no
 * check here.
 */
#pragma once

// Owning handles for Avahi's C objects. Only the Avahi layer's own sources include this: no
// public header exposes Avahi's types.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <memory>

namespace tindrel::platform::dnssd::avahi {

struct ThreadedPollDeleter {
  void operator()(AvahiThreadedPoll* p) const { avahi_threaded_poll_free(p); }
};
// avahi_client_free also frees the entry groups, browsers and resolvers made from the client, so
// handles to those must be reset first or they would free them a second time.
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
// Strings that Avahi hands out come from its own replaceable allocator, so neither free() nor
// delete fits.
struct AvahiFreeDeleter {
  void operator()(char* p) const { avahi_free(p); }
};
// Timeouts belong to a poll's function table rather than to a free function.
struct TimeoutDeleter {
  // May be null only while the handle is empty. Assign a whole TimeoutPtr to bring the table
  // along, since reset() with a new timeout keeps the old one.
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

}  // namespace tindrel::platform::dnssd::avahi
