#include "lan/BonjourAdvertisement.h"

#include "lan/BonjourService.h"

namespace tindrel::lan {

BonjourAdvertisement::BonjourAdvertisement(std::shared_ptr<platform::dnssd::DnsSd> dnssd,
                                           std::string name, std::uint16_t port)
    : dnssd_(std::move(dnssd)), name_(std::move(name)), port_(port) {}

void BonjourAdvertisement::refreshTXTRecord(const platform::dnssd::TxtRecord& txt) {
  {
    std::lock_guard lock(mutex_);
    if (withdrawn_) return;
    if (publication_) {
      publication_->setTxtRecord(txt);
      return;
    }
  }
  // Records come one at a time, so no other publication starts meanwhile; a withdrawal may,
  // and it must not wait for this one.
  auto publication = dnssd_->publish(name_, std::string(kBonjourServiceType),
                                     std::string(kBonjourDomain), port_, txt);
  std::lock_guard lock(mutex_);
  // A stop that came while publishing withdraws the new publication as it goes out of scope.
  if (!withdrawn_) publication_ = std::move(publication);
}

void BonjourAdvertisement::withdraw() {
  std::unique_ptr<platform::dnssd::Publication> publication;
  {
    std::lock_guard lock(mutex_);
    withdrawn_ = true;
    publication = std::move(publication_);
  }
}

}  // namespace tindrel::lan
