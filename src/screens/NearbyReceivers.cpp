/*
 * Keeps the newest list the browse delivered, unfiltered, and gives each joined consumer a copy
 * without this device's own entries. The first join starts the browse and the last leave stops it;
 * in between, deliver and setOwnSession rebuild the consumers' lists from latest_. A choice is a
 * copy of the peer taken from the consumer's list, so later lists do not change it.
 */
#include "screens/NearbyReceivers.h"

#include <algorithm>

namespace tindrel::screens {

NearbyReceivers::NearbyReceivers(std::function<void()> startBrowse,
                                 std::function<void()> stopBrowse)
    : startBrowse_(std::move(startBrowse)), stopBrowse_(std::move(stopBrowse)) {}

NearbyReceivers::ConsumerId NearbyReceivers::join() {
  const ConsumerId id = next_++;
  const bool first = consumers_.empty();
  // A consumer joining a running browse starts from its newest list, never from empty.
  consumers_[id] = Consumer{first ? std::vector<Peer>{} : withoutOwn(latest_), std::nullopt};
  // The consumer is already in the map when startBrowse_ runs, so a list delivered from inside
  // that call is not dropped by deliver.
  if (first) {
    latest_.clear();
    if (startBrowse_) startBrowse_();
  }
  return id;
}

void NearbyReceivers::leave(ConsumerId consumer) {
  // An id that already left or was never issued erases nothing, so stopBrowse_ does not run a
  // second time.
  if (consumers_.erase(consumer) == 0) return;
  if (consumers_.empty()) {
    latest_.clear();
    if (stopBrowse_) stopBrowse_();
  }
}

void NearbyReceivers::setOwnSession(std::optional<std::string> sessionID) {
  ownSession_ = std::move(sessionID);
  // Filters latest_ again instead of the shown lists, so peers hidden under the former session id
  // come back.
  for (auto& [id, consumer] : consumers_) consumer.list = withoutOwn(latest_);
}

void NearbyReceivers::deliver(const std::vector<Peer>& peers) {
  if (consumers_.empty()) return;  // a list that arrives after the browse was stopped
  latest_ = peers;
  for (auto& [id, consumer] : consumers_) consumer.list = withoutOwn(latest_);
}

const std::vector<NearbyReceivers::Peer>& NearbyReceivers::list(ConsumerId consumer) const {
  static const std::vector<Peer> kEmpty;
  const auto found = consumers_.find(consumer);
  return found == consumers_.end() ? kEmpty : found->second.list;
}

// The pointer leads into the map's entry: a later choose overwrites the peer behind it, and leave
// makes it dangle.
const NearbyReceivers::Peer* NearbyReceivers::chosen(ConsumerId consumer) const {
  const auto found = consumers_.find(consumer);
  if (found == consumers_.end() || !found->second.chosen) return nullptr;
  return &*found->second.chosen;
}

void NearbyReceivers::choose(ConsumerId consumer, const std::string& peerID) {
  const auto found = consumers_.find(consumer);
  if (found == consumers_.end()) return;
  const auto& list = found->second.list;
  const auto peer =
      std::find_if(list.begin(), list.end(), [&](const Peer& p) { return p.id == peerID; });
  if (peer != list.end()) found->second.chosen = *peer;
}

std::vector<NearbyReceivers::Peer> NearbyReceivers::withoutOwn(
    const std::vector<Peer>& peers) const {
  std::vector<Peer> shown;
  for (const auto& peer : peers) {
    if (ownSession_ && peer.sessionID == ownSession_) continue;
    shown.push_back(peer);
  }
  return shown;
}

}  // namespace tindrel::screens
