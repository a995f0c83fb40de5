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
// It also follows whether the system's mDNS service can be used at all: while it cannot, a
// start only waits (a browse would fail at once), an empty list is delivered as the service goes
// away, and as it comes back a wanted browse starts again by itself.
//
// Lives on the GUI thread; stopping (also by destruction) waits only for the worker to see its
// stop, which the stream's wait answers at once.
class NearbyBrowse : public QObject {
  Q_OBJECT

 public:
  using Deliver = std::function<void(const std::vector<lan::LANDiscoveredPeer>&)>;
  using Availability = platform::dnssd::Availability;

  NearbyBrowse(std::shared_ptr<platform::dnssd::DnsSd> dnssd, Deliver deliver,
               QObject* parent = nullptr);
  ~NearbyBrowse() override;

  void start();
  void stop();
  bool running() const { return worker_.joinable(); }
  Availability availability() const { return availability_; }

 signals:
  void availabilityChanged();

 private:
  void openBrowse();
  void endBrowse();
  void availabilityReported(Availability now);

  std::shared_ptr<platform::dnssd::DnsSd> dnssd_;
  Deliver deliver_;
  // Each start's lists carry its number, so a list queued by a stopped browse is dropped.
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
  std::jthread worker_;
  bool wanted_ = false;
  Availability availability_ = Availability::available;
  std::unique_ptr<platform::dnssd::AvailabilityWatch> watch_;
};

}  // namespace tindrel::app
