#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lan/LANReceiverAdvertisement.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::lan {

// The receiver's DNS-SD service: its port under the given name, with the TXT record the
// receiver hands over (its session id and, while PIN hosting is armed, the "pin" flag). The
// first record puts the service on the network, unless it was withdrawn first; later ones
// replace it. It holds no reference to the receiver at all.
class BonjourAdvertisement final : public LANReceiverAdvertisement {
 public:
  BonjourAdvertisement(std::shared_ptr<platform::dnssd::DnsSd> dnssd, std::string name,
                       std::uint16_t port);

  void refreshTXTRecord(const platform::dnssd::TxtRecord& txt) override;
  void withdraw() override;

 private:
  std::shared_ptr<platform::dnssd::DnsSd> dnssd_;
  const std::string name_;
  const std::uint16_t port_;
  std::mutex mutex_;
  bool withdrawn_ = false;
  std::unique_ptr<platform::dnssd::Publication> publication_;
};

}  // namespace tindrel::lan
