#include "app/ports/NearbyBrowse.h"

#include <QMetaObject>
#include <QPointer>

namespace tindrel::app {

NearbyBrowse::NearbyBrowse(std::shared_ptr<platform::dnssd::DnsSd> dnssd, Deliver deliver,
                           QObject* parent)
    : QObject(parent), dnssd_(std::move(dnssd)), deliver_(std::move(deliver)) {
  if (!dnssd_) return;
  // Watched before it is read: a change in between arrives as a report after this value.
  watch_ = dnssd_->watchAvailability([this](Availability now) {
    // On the DnsSd's thread; the watch ends before this object does.
    QMetaObject::invokeMethod(
        this, [this, now] { availabilityReported(now); }, Qt::QueuedConnection);
  });
  availability_ = dnssd_->availability();
}

NearbyBrowse::~NearbyBrowse() {
  watch_.reset();
  stop();
}

void NearbyBrowse::start() {
  if (wanted_ || !dnssd_) return;
  wanted_ = true;
  if (availability_ == Availability::available) openBrowse();
}

void NearbyBrowse::stop() {
  wanted_ = false;
  endBrowse();
}

void NearbyBrowse::openBrowse() {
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

void NearbyBrowse::endBrowse() {
  if (!worker_.joinable()) return;
  ++*generation_;
  worker_.request_stop();
  worker_.join();
}

void NearbyBrowse::availabilityReported(Availability now) {
  if (now == availability_) return;
  availability_ = now;
  if (wanted_) {
    // A browse of the daemon that went away has failed or is about to; the one that came back
    // is browsed anew.
    endBrowse();
    if (now == Availability::available) {
      openBrowse();
    } else if (deliver_) {
      deliver_({});
    }
  }
  emit availabilityChanged();
}

}  // namespace tindrel::app
