#pragma once

#include "platform/dnssd/DnsSd.h"

namespace tindrel::lan {

// What the local receiver needs of its network advertisement: publish the TXT record (the first
// one puts the service on the network, later ones replace it when PIN hosting changes), and
// withdraw it when the receiver stops. Both may be called from any thread and must not block on
// the network. The receiver hands the records over as values, one at a time and never an older
// one after a newer, so an advertisement never needs to reach back into the receiver or order
// them itself; a withdrawal may come at any time.
class LANReceiverAdvertisement {
 public:
  virtual ~LANReceiverAdvertisement() = default;
  virtual void refreshTXTRecord(const platform::dnssd::TxtRecord& txt) = 0;
  virtual void withdraw() = 0;
};

}  // namespace tindrel::lan
