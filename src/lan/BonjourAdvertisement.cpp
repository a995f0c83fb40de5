#include "lan/BonjourAdvertisement.h"

#include "lan/BonjourService.h"
#include "lan/LANReceiver.h"

namespace tindrel::lan {

BonjourAdvertisement::BonjourAdvertisement(std::shared_ptr<platform::dnssd::DnsSd> dnssd,
                                           std::weak_ptr<LANReceiver> receiver, std::string name)
    : dnssd_(std::move(dnssd)), receiver_(std::move(receiver)), name_(std::move(name)) {}

void BonjourAdvertisement::start() {
  const auto receiver = receiver_.lock();
  if (!receiver) return;
  {
    auto guard = receiver->lock();
    if (!receiver->isActive(guard)) return;
  }
  auto publication =
      dnssd_->publish(name_, std::string(kBonjourServiceType), std::string(kBonjourDomain),
                      receiver->peer().port, receiver->txtRecord());
  std::lock_guard lock(mutex_);
  publication_ = std::move(publication);
}

void BonjourAdvertisement::refreshTXTRecord() {
  const auto receiver = receiver_.lock();
  if (!receiver) return;
  const auto txt = receiver->txtRecord();
  std::lock_guard lock(mutex_);
  if (publication_) publication_->setTxtRecord(txt);
}

void BonjourAdvertisement::withdraw() {
  std::unique_ptr<platform::dnssd::Publication> publication;
  {
    std::lock_guard lock(mutex_);
    publication = std::move(publication_);
  }
}

}  // namespace tindrel::lan
