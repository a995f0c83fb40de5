#pragma once

// Conversions between our DNS-SD values and Avahi's.

#include <sys/time.h>

#include <string>

#include "platform/dnssd/AvahiHandles.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::platform::dnssd::avahi {

StringListPtr toStringList(const TxtRecord& txt);

// Entries that are not key/value pairs are skipped; the first occurrence of a key wins.
TxtRecord fromStringList(AvahiStringList* list);

// Avahi's "default domain" is a null pointer, ours an empty string.
const char* domainOrNull(const std::string& domain);

// The absolute time `ms` milliseconds from now, as Avahi's timeouts take it.
timeval afterMs(long ms);

}  // namespace tindrel::platform::dnssd::avahi
