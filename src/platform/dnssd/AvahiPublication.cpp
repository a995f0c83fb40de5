/*
 * Publishes one service through an Avahi entry group and keeps it going across renames, host name
 * changes and daemon restarts. The engine calls establish() when the daemon is running,
 * withdrawForNow() while the host name is unsettled and forget() when the client is lost. Name,
 * port and TXT record outlive the group, so the next establish() starts from the latest values.
 * AvahiPublication is the owner's side and takes the engine's Lock before touching the state it
 * shares with the poll thread.
 */
#include "platform/dnssd/AvahiPublication.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>

#include <utility>

#include "platform/dnssd/AvahiDiagnostics.h"
#include "platform/dnssd/AvahiEngine.h"
#include "platform/dnssd/AvahiValues.h"

namespace tindrel::platform::dnssd::avahi {

PublicationState::PublicationState(std::shared_ptr<Engine> engine, std::string name,
                                   std::string type, std::string domain, std::uint16_t port,
                                   TxtRecord txt)
    : engine_(std::move(engine)),
      name_(std::move(name)),
      type_(std::move(type)),
      domain_(std::move(domain)),
      port_(port),
      txt_(std::move(txt)) {}

void PublicationState::establish(AvahiClient* client) {
  if (!group_) {
    group_.reset(avahi_entry_group_new(client, &PublicationState::onGroupState, this));
    if (!group_) {
      logFailedCall("avahi_entry_group_new", avahi_client_errno(client), name_);
      return;
    }
  }
  // Every return to the running state comes through here. A group emptied by withdrawForNow() is
  // filled again, while one that still holds its service is not given it twice.
  if (avahi_entry_group_is_empty(group_.get())) {
    addAndCommit(group_.get());
  }
}

void PublicationState::withdrawForNow() {
  if (group_) {
    resetGroup(group_.get());
  }
}

void PublicationState::resetGroup(AvahiEntryGroup* group) {
  const int result = avahi_entry_group_reset(group);
  if (result < 0) {
    logFailedCall("avahi_entry_group_reset", result, name_);
  }
}

// "Lamp" becomes "Lamp #2", then "Lamp #3". The new name replaces the old one for good, so later
// republishing and setTxt() use it too.
void PublicationState::takeAlternativeName() {
  AvahiStringPtr alternative(avahi_alternative_service_name(name_.c_str()));
  if (alternative) {
    name_ = alternative.get();
  }
}

void PublicationState::addAndCommit(AvahiEntryGroup* group) {
  const StringListPtr txt = toStringList(txt_);
  // A clash with a service this daemon already holds is reported here rather than through
  // the group's state, and must be resolved the same way.
  constexpr int kMaxLocalRenames = 16;
  for (int attempt = 0; attempt < kMaxLocalRenames; ++attempt) {
    const int result = avahi_entry_group_add_service_strlst(
        group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, name_.c_str(),
        type_.c_str(), domainOrNull(domain_), nullptr, port_, txt.get());
    if (result == AVAHI_ERR_COLLISION) {
      const std::string taken = name_;
      takeAlternativeName();
      logDiscovery(LogLevel::info,
                   "\"" + taken + "\" is taken on this host; trying \"" + name_ + "\"");
      continue;
    }
    if (result != AVAHI_OK) {
      logFailedCall("avahi_entry_group_add_service_strlst", result, name_);
      return;
    }
    // Nothing is announced before the commit. A clash found on the network afterwards arrives in
    // onGroupState() instead.
    const int committed = avahi_entry_group_commit(group);
    if (committed < 0) {
      logFailedCall("avahi_entry_group_commit", committed, name_);
    }
    return;
  }
  logDiscovery(LogLevel::warning, "gave up publishing \"" + name_ + "\" after " +
                                      std::to_string(kMaxLocalRenames) +
                                      " names already taken on this host");
}

void PublicationState::onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                    void* userdata) {
  auto* self = static_cast<PublicationState*>(userdata);
  auto scope = self->engine().dispatching();
  // Avahi leaves renaming to its clients; without it, a second device with our name would
  // stay invisible.
  if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    const std::string taken = self->name_;
    self->takeAlternativeName();
    logDiscovery(LogLevel::info,
                 "\"" + taken + "\" is taken on the network; renamed to \"" + self->name_ + "\"");
    // The group still holds the entry under the old name, so it is emptied before the new one goes
    // in. The argument is used rather than group_, which is not set yet when Avahi calls back from
    // inside avahi_entry_group_new.
    self->resetGroup(group);
    self->addAndCommit(group);
  } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
    logDiscovery(LogLevel::warning,
                 "avahi entry group failed for \"" + self->name_ +
                     "\": " + errorText(avahi_client_errno(avahi_entry_group_get_client(group))));
  }
}

void PublicationState::setTxt(const TxtRecord& txt) {
  txt_ = txt;
  // With nothing published there is nothing to update; addAndCommit() reads the stored record when
  // the service goes out.
  if (!group_ || avahi_entry_group_is_empty(group_.get())) {
    return;
  }
  const StringListPtr list = toStringList(txt_);
  const int result = avahi_entry_group_update_service_txt_strlst(
      group_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, name_.c_str(),
      type_.c_str(), domainOrNull(domain_), list.get());
  if (result < 0) {
    // Publishing anew carries the new record as well, at the cost of a short gap.
    logFailedCall("avahi_entry_group_update_service_txt_strlst", result, name_);
    resetGroup(group_.get());
    addAndCommit(group_.get());
  }
}

AvahiPublication::AvahiPublication(std::shared_ptr<PublicationState> state)
    : state_(std::move(state)) {}

AvahiPublication::~AvahiPublication() {
  Engine::Lock lock(state_->engine());
  // Leaving the engine's set first keeps it from calling establish() on a withdrawn service. The
  // lock is released before state_ is destroyed, which matters because state_ may hold the last
  // reference to the engine.
  state_->engine().remove(state_.get());
  state_->forget();
}

void AvahiPublication::setTxtRecord(const TxtRecord& txt) {
  Engine::Lock lock(state_->engine());
  state_->setTxt(txt);
}

std::string AvahiPublication::currentName() const {
  // The copy is made while the lock is held, as a collision can rename the service on the poll
  // thread.
  Engine::Lock lock(state_->engine());
  return state_->name();
}

}  // namespace tindrel::platform::dnssd::avahi
