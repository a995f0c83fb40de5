#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "lan/LANReceiverAdvertisement.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::lan {

class LANReceiver;

// The receiver's DNS-SD service: its port under the given name, with a TXT record of its
// session id and, while PIN hosting is armed, the "pin" flag. Holds the receiver weakly.
class BonjourAdvertisement final : public LANReceiverAdvertisement {
 public:
  BonjourAdvertisement(std::shared_ptr<platform::dnssd::DnsSd> dnssd,
                       std::weak_ptr<LANReceiver> receiver, std::string name);

  // Publishes, unless the receiver is gone, stopped or idle by now.
  void start();
  void refreshTXTRecord() override;
  void withdraw() override;

 private:
  std::shared_ptr<platform::dnssd::DnsSd> dnssd_;
  std::weak_ptr<LANReceiver> receiver_;
  const std::string name_;
  std::mutex mutex_;
  std::unique_ptr<platform::dnssd::Publication> publication_;
};

}  // namespace tindrel::lan
