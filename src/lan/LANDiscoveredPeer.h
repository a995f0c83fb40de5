#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lan/LatestValueStream.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::lan {

// A resolved nearby receiver: a private IPv4 address and a port.
struct LANAddress {
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const LANAddress&, const LANAddress&) = default;
};

// A receiver found by browsing the local network.
struct LANDiscoveredPeer {
  using List = std::vector<LANDiscoveredPeer>;
  using Stream = LatestValueStream<List>;

  static constexpr std::chrono::seconds kResolveTimeout{4};

  std::string id;  // name|type|domain: one advertisement, whatever interface it was seen on
  std::string name;
  std::optional<std::string> sessionID;
  bool supportsPIN = false;
  platform::dnssd::BrowseResult endpoint;

  friend bool operator==(const LANDiscoveredPeer&, const LANDiscoveredPeer&) = default;

  // One peer per advertisement, sorted by display name; a result with a valid session id wins
  // over one without.
  static List fromBrowseResults(const std::vector<platform::dnssd::BrowseResult>& results);

  // Browses until the stream is dropped; each element is the whole current list. The stream
  // ends when browsing fails.
  static Stream discover(platform::dnssd::DnsSd& dnssd);

  // The receiver's private IPv4 address and port, confirmed by a connection that becomes ready,
  // within 4 s. Throws LANError::connection on every failure.
  LANAddress resolve(platform::dnssd::DnsSd& dnssd,
                     std::chrono::milliseconds timeout = kResolveTimeout) const;
};

}  // namespace tindrel::lan
