#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "lan/LANDiscoveredPeer.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::app {

// One browse of nearby receivers for a window: a worker thread takes the lists of
// `LANDiscoveredPeer::discover` and hands each, newest only, to `deliver` on the GUI thread.
// Starting while it runs and stopping while it is stopped do nothing; each start browses anew.
// When browsing fails the worker ends and the last list stays as delivered.
//
// Lives on the GUI thread; stopping (also by destruction) waits only for the worker to see its
// stop, which the stream's wait answers at once.
class NearbyBrowse : public QObject {
  Q_OBJECT

 public:
  using Deliver = std::function<void(const std::vector<lan::LANDiscoveredPeer>&)>;

  NearbyBrowse(std::shared_ptr<platform::dnssd::DnsSd> dnssd, Deliver deliver,
               QObject* parent = nullptr);
  ~NearbyBrowse() override;

  void start();
  void stop();
  bool running() const { return worker_.joinable(); }

 private:
  std::shared_ptr<platform::dnssd::DnsSd> dnssd_;
  Deliver deliver_;
  // Each start's lists carry its number, so a list queued by a stopped browse is dropped.
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
  std::jthread worker_;
};

}  // namespace tindrel::app
