#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dnssd/AvahiHandles.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::platform::dnssd::avahi {

class Engine;

// One resolution's outcome, handed from the poll thread to the waiting caller.
struct PendingResolution {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<ResolvedService> result;
  ServiceResolverPtr resolver;

  void finish(std::optional<ResolvedService> found);

  static void onEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                      AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                      const char* type, const char* domain, const char* host,
                      const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                      AvahiLookupResultFlags flags, void* userdata);
};

// Resolves `service` through `engine`, blocking the caller for at most `timeout`.
std::optional<ResolvedService> resolveBlocking(Engine& engine, const BrowseResult& service,
                                               std::chrono::milliseconds timeout);

}  // namespace tindrel::platform::dnssd::avahi
