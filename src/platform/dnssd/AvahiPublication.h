#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dnssd/AvahiHandles.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::platform::dnssd::avahi {

class Engine;

// One published service as the poll thread keeps it: its entry group comes and goes with the
// daemon, while the name (renamed after collisions), port and TXT record stay. Callers hold the
// engine's Lock.
class PublicationState {
 public:
  PublicationState(std::shared_ptr<Engine> engine, std::string name, std::string type,
                   std::string domain, std::uint16_t port, TxtRecord txt);

  Engine& engine() { return *engine_; }
  const std::string& name() const { return name_; }

  void establish(AvahiClient* client);
  void withdrawForNow();
  void forget() { group_.reset(); }
  void setTxt(const TxtRecord& txt);

 private:
  static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);
  void addAndCommit(AvahiEntryGroup* group);
  void resetGroup(AvahiEntryGroup* group);
  void takeAlternativeName();

  std::shared_ptr<Engine> engine_;
  std::string name_;
  std::string type_;
  std::string domain_;
  std::uint16_t port_;
  TxtRecord txt_;
  EntryGroupPtr group_;
};

class AvahiPublication final : public Publication {
 public:
  explicit AvahiPublication(std::shared_ptr<PublicationState> state);
  ~AvahiPublication() override;
  AvahiPublication(const AvahiPublication&) = delete;
  AvahiPublication& operator=(const AvahiPublication&) = delete;

  void setTxtRecord(const TxtRecord& txt) override;
  std::string currentName() const override;

 private:
  std::shared_ptr<PublicationState> state_;
};

}  // namespace tindrel::platform::dnssd::avahi
