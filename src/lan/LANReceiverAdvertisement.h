#pragma once

namespace tindrel::lan {

// What the local receiver needs of its network advertisement: republish the TXT record when
// PIN hosting changes, and withdraw it when the receiver stops. Both may be called from any
// thread and must not block on the network.
class LANReceiverAdvertisement {
 public:
  virtual ~LANReceiverAdvertisement() = default;
  virtual void refreshTXTRecord() = 0;
  virtual void withdraw() = 0;
};

}  // namespace tindrel::lan
