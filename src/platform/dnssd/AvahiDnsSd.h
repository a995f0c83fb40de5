#pragma once

#include <memory>

#include "platform/dnssd/DnsSd.h"

namespace tindrel::platform::dnssd {

// DNS-SD over the system's avahi-daemon, reached on the D-Bus system bus named by
// DBUS_SYSTEM_BUS_ADDRESS or the default one. libdbus reads that variable once per process,
// so every instance in a process talks to the same daemon.
//
// A daemon that starts after this object, or restarts, is picked up again: publications come
// back by themselves, while a browse that lost its daemon has already reported failure and
// must be started anew once availability() says the daemon is back.
//
// `resolve` blocks its caller, so it must not be called from a DnsSd callback (it then gives
// nothing at once). Drop the last DnsSd, Publication and Browse of one instance from outside
// its callbacks, because the final release joins the implementation's thread.
std::shared_ptr<DnsSd> makeAvahiDnsSd();

}  // namespace tindrel::platform::dnssd
