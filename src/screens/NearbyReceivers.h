#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lan/LANDiscoveredPeer.h"

namespace tindrel::screens {

// One browse of nearby receivers per window, shared by the views that list them (the send pane
// and the connect page). Each consumer keeps its own list and its own choice, derived from the
// browse's newest list, so a consumer that leaves clears only what it showed and a browse that
// still runs for another never leaves a consumer with an emptied or stale list. This device's
// own advertisement is never listed as a receiver.
//
// Plain state without I/O: the window starts the browse when the first consumer joins, stops it
// when the last leaves, and hands every list the browse delivers to `deliver`.
class NearbyReceivers {
 public:
  using Peer = lan::LANDiscoveredPeer;
  using ConsumerId = std::size_t;

  // `startBrowse` and `stopBrowse` are called as the first consumer joins and the last leaves.
  NearbyReceivers(std::function<void()> startBrowse, std::function<void()> stopBrowse);

  ConsumerId join();
  void leave(ConsumerId consumer);

  // The session id of this device's own advertisement, or none while it advertises nothing.
  void setOwnSession(std::optional<std::string> sessionID);
  // A complete list from the browse.
  void deliver(const std::vector<Peer>& peers);

  const std::vector<Peer>& list(ConsumerId consumer) const;
  const Peer* chosen(ConsumerId consumer) const;
  // Choosing the chosen peer again changes nothing; there is no unchoosing.
  void choose(ConsumerId consumer, const std::string& peerID);

  bool browsing() const { return !consumers_.empty(); }

 private:
  struct Consumer {
    std::vector<Peer> list;
    std::optional<Peer> chosen;
  };

  std::vector<Peer> withoutOwn(const std::vector<Peer>& peers) const;

  std::function<void()> startBrowse_;
  std::function<void()> stopBrowse_;
  std::map<ConsumerId, Consumer> consumers_;
  ConsumerId next_ = 1;
  std::vector<Peer> latest_;
  std::optional<std::string> ownSession_;
};

}  // namespace tindrel::screens
