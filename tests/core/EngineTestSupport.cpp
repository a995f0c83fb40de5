/*
 * Records what an engine reports and builds engines for tests. The log's queries work on the copy
 * that events() makes under its lock, so callbacks may keep appending meanwhile. Both device
 * constructors fill a configuration and pass it to the engine with the device's own http client
 * and keychain.
 */
#include "core/EngineTestSupport.h"

#include <chrono>
#include <string_view>

#include "support/LabAddress.h"

namespace tindrel::testing {

// An event is dropped only when it equals the one kept just before it: a, a, b, a becomes a, b, a.
std::vector<std::string> CallbackLog::collapsed() const {
  std::vector<std::string> result;
  for (const auto& event : events())
    if (result.empty() || result.back() != event) result.push_back(event);
  return result;
}

std::vector<std::string> CallbackLog::statuses() const {
  constexpr std::string_view kPrefix = "status: ";
  std::vector<std::string> result;
  for (const auto& event : events())
    if (event.starts_with(kPrefix)) result.push_back(event.substr(kPrefix.size()));
  return result;
}

Device::Device(const RelayDouble& relay, std::int64_t partSize, std::optional<std::string> origin)
    : http(relay.clientOptions()) {
  core::TindrelPairedCoreConfiguration configuration;
  configuration.origin = std::move(origin);
  configuration.work = work();
  configuration.partSize = partSize;
  engine = std::make_unique<core::TindrelPairedCore>(configuration, http, keychain);
}

LocalDevice::LocalDevice(const std::string& address, const platform::Clock* clock,
                         std::shared_ptr<platform::dnssd::DnsSd> dnssd) {
  configuration.dnssd = std::move(dnssd);
  configuration.work = dir.path() / "work";
  configuration.receiverOptions.clock = clock;
  // Idle checks on a test clock must not wait for the real 15 s pace.
  if (clock) configuration.receiverOptions.tickInterval = std::chrono::milliseconds(10);
  configuration.receiverOptions.chooseAddress = [address] {
    return lan::LocalIPv4{address, hexOfAddress(address)};
  };
  // Must come last, as the engine is built from the configuration filled in above.
  engine = nextStart();
}

std::unique_ptr<core::TindrelPairedCore> LocalDevice::nextStart() {
  return std::make_unique<core::TindrelPairedCore>(configuration, http, keychain);
}

}  // namespace tindrel::testing
