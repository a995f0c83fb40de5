#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tindrel::platform::dnssd {

// DNS-SD TXT record as key → value; values are raw bytes in a string.
using TxtRecord = std::map<std::string, std::string>;

// One service instance as a browser reports it, on one interface.
struct BrowseResult {
  std::string name;
  std::string type;    // e.g. "_tindrel._tcp"
  std::string domain;  // e.g. "local"
  int interfaceIndex = -1;
  std::optional<TxtRecord> txt;  // absent when the record could not be read

  friend bool operator==(const BrowseResult&, const BrowseResult&) = default;
};

// An IPv4 address (host byte order) and port that a service resolved to.
struct ResolvedService {
  std::uint32_t ipv4 = 0;
  std::uint16_t port = 0;
};

// A published service; destroying it withdraws the service.
class Publication {
 public:
  virtual ~Publication() = default;
  // Replaces the TXT record of the published service.
  virtual void setTxtRecord(const TxtRecord& txt) = 0;
  // The name the service is published under now: the requested one, or the alternative chosen
  // after a collision with another device's service of the same name.
  virtual std::string currentName() const = 0;
};

// A running browse; destroying it stops browsing. Callbacks stop before the destructor returns.
class Browse {
 public:
  virtual ~Browse() = default;
};

// Whether the system's mDNS service can be used now. A service that is not there is waited
// for: when it comes, publications go out by themselves and new browses work.
enum class Availability {
  available,
  // No daemon answers on the system bus, or there is no system bus at all.
  daemonNotRunning,
  // The daemon is there but refused or lost this client; it is asked again.
  failed,
};

// A watch of a DnsSd's availability; destroying it stops the reports before it returns.
class AvailabilityWatch {
 public:
  virtual ~AvailabilityWatch() = default;
};

// Advertising, browsing and resolving DNS-SD services. When no daemon can be reached every
// operation fails quietly: nothing is published, a browse reports failure once, a resolution
// gives nothing. Callbacks run on the implementation's own thread and must not block.
class DnsSd {
 public:
  virtual ~DnsSd() = default;

  virtual Availability availability() const = 0;
  // `onChange` gets every change of availability() after this call, in order.
  virtual std::unique_ptr<AvailabilityWatch> watchAvailability(
      std::function<void(Availability)> onChange) = 0;

  virtual std::unique_ptr<Publication> publish(const std::string& name, const std::string& type,
                                               const std::string& domain, std::uint16_t port,
                                               const TxtRecord& txt) = 0;

  // `onResults` gets the whole current result set after every change; `onFailure` is called
  // once if the browse fails for good (then no more results come).
  virtual std::unique_ptr<Browse> browse(
      const std::string& type, const std::string& domain,
      std::function<void(const std::vector<BrowseResult>&)> onResults,
      std::function<void()> onFailure) = 0;

  // Resolves a browsed service to an IPv4 address and port; nothing on failure or time-out.
  virtual std::optional<ResolvedService> resolve(const BrowseResult& service,
                                                 std::chrono::milliseconds timeout) = 0;
};

}  // namespace tindrel::platform::dnssd
