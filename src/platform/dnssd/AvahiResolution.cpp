/*
 * Turns Avahi's asynchronous resolver into a blocking call. resolveBlocking() keeps a
 * PendingResolution on its stack, starts the resolver under the poll lock and waits without it,
 * until onEvent(), a client failure in the engine or the time-out ends the wait. It then takes the
 * poll lock again to unregister and free the resolver before the stack object goes.
 */
#include "platform/dnssd/AvahiResolution.h"

#include <arpa/inet.h>
#include <avahi-common/error.h>

#include <string>

#include "platform/dnssd/AvahiDiagnostics.h"
#include "platform/dnssd/AvahiEngine.h"
#include "platform/dnssd/AvahiValues.h"

namespace tindrel::platform::dnssd::avahi {

void PendingResolution::finish(std::optional<ResolvedService> found) {
  {
    std::lock_guard lock(mutex);
    // The first outcome wins, so a late answer cannot change a result the caller is about to read.
    if (finished) {
      return;
    }
    finished = true;
    result = found;
  }
  done.notify_all();
}

void PendingResolution::onEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                                AvahiResolverEvent event, const char* name, const char*,
                                const char*, const char*, const AvahiAddress* address,
                                std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                                void* userdata) {
  auto* self = static_cast<PendingResolution*>(userdata);
  std::optional<ResolvedService> found;
  if (event == AVAHI_RESOLVER_FOUND && address != nullptr && address->proto == AVAHI_PROTO_INET) {
    found = ResolvedService{ntohl(address->data.ipv4.address), port};
  } else if (event == AVAHI_RESOLVER_FOUND) {
    logDiscovery(LogLevel::info, std::string("resolving \"") + (name != nullptr ? name : "") +
                                     "\" gave no IPv4 address");
  } else {
    logDiscovery(LogLevel::info,
                 std::string("resolving \"") + (name != nullptr ? name : "") + "\" failed: " +
                     errorText(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
  }
  self->finish(found);
}

std::optional<ResolvedService> resolveBlocking(Engine& engine, const BrowseResult& service,
                                               std::chrono::milliseconds timeout) {
  // Waiting on the poll thread would block the very thread that delivers the answer, and a poll
  // that never started delivers none.
  if (engine.onPollThread() || !engine.usable()) {
    return std::nullopt;
  }
  PendingResolution pending;
  {
    Engine::Lock lock(engine);
    AvahiClient* client = engine.connectedClient();
    if (client == nullptr) {
      logDiscovery(LogLevel::info,
                   "resolving \"" + service.name + "\" failed: not connected to avahi-daemon");
      return std::nullopt;
    }
    // An index of 3 asks on that interface only; the default of -1 asks on all of them.
    const AvahiIfIndex interface =
        service.interfaceIndex >= 0 ? service.interfaceIndex : AVAHI_IF_UNSPEC;
    pending.resolver.reset(avahi_service_resolver_new(
        client, interface, AVAHI_PROTO_INET, service.name.c_str(), service.type.c_str(),
        domainOrNull(service.domain), AVAHI_PROTO_INET, AvahiLookupFlags{},
        &PendingResolution::onEvent, &pending));
    if (!pending.resolver) {
      logFailedCall("avahi_service_resolver_new", avahi_client_errno(client), service.name);
      return std::nullopt;
    }
    // Registered under the same lock that started the resolver, so a client failure cannot slip in
    // between and leave the caller waiting for the full time-out.
    engine.add(&pending);
  }
  bool answered = false;
  {
    std::unique_lock lock(pending.mutex);
    // The predicate covers an answer that came before the wait began, as well as spurious
    // wake-ups.
    answered = pending.done.wait_for(lock, timeout, [&] { return pending.finished; });
  }
  if (!answered) {
    logDiscovery(LogLevel::info, "resolving \"" + service.name + "\" timed out after " +
                                     std::to_string(timeout.count()) + " ms");
  }
  // Does nothing after an answer, even one that arrived just after the time-out, which is then
  // still returned.
  pending.finish(std::nullopt);
  // Freed under the poll lock, so no callback can still be reaching `pending`.
  Engine::Lock lock(engine);
  engine.remove(&pending);
  pending.resolver.reset();
  return pending.result;
}

}  // namespace tindrel::platform::dnssd::avahi
