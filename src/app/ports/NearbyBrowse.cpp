#include "app/ports/NearbyBrowse.h"

#include <QMetaObject>
#include <QPointer>

namespace tindrel::app {

NearbyBrowse::NearbyBrowse(std::shared_ptr<platform::dnssd::DnsSd> dnssd, Deliver deliver,
                           QObject* parent)
    : QObject(parent), dnssd_(std::move(dnssd)), deliver_(std::move(deliver)) {}

NearbyBrowse::~NearbyBrowse() { stop(); }

void NearbyBrowse::start() {
  if (worker_.joinable() || !dnssd_) return;
  const std::uint64_t generation = ++*generation_;
  // The browse is opened here, so it runs before start returns; the worker only waits on it.
  auto stream =
      std::make_shared<lan::LANDiscoveredPeer::Stream>(lan::LANDiscoveredPeer::discover(*dnssd_));
  QPointer<NearbyBrowse> self(this);
  worker_ = std::jthread([self, stream, generation](std::stop_token stop) mutable {
    while (auto list = stream->next(stop)) {
      QMetaObject::invokeMethod(
          self.data(),
          [self, generation, peers = std::move(*list)] {
            if (self && *self->generation_ == generation && self->deliver_) self->deliver_(peers);
          },
          Qt::QueuedConnection);
    }
    // Dropping the stream here, on the worker, ends the browse.
    stream.reset();
  });
}

void NearbyBrowse::stop() {
  if (!worker_.joinable()) return;
  ++*generation_;
  worker_.request_stop();
  worker_.join();
}

}  // namespace tindrel::app
