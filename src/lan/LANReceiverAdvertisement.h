#pragma once

#include "platform/dnssd/DnsSd.h"

namespace tindrel::lan {

// What the local receiver needs of its network advertisement: republish the TXT record when
// PIN hosting changes, and withdraw it when the receiver stops. Both may be called from any
// thread and must not block on the network. The receiver hands the record over as a value, so
// an advertisement never needs to reach back into the receiver.
class LANReceiverAdvertisement {
 public:
  virtual ~LANReceiverAdvertisement() = default;
  virtual void refreshTXTRecord(const platform::dnssd::TxtRecord& txt) = 0;
  virtual void withdraw() = 0;
};

}  // namespace tindrel::lan
