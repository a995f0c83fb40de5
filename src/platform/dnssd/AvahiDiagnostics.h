#pragma once

// The Avahi layer's log lines. Its callers hear of failures only as "nothing published" or "no
// result", so the reason (which call, and Avahi's own words for the error) goes to the log.

#include <string>
#include <string_view>

#include "platform/Log.h"

namespace tindrel::platform::dnssd::avahi {

// Avahi's text for one of its error codes, for example "Invalid service type".
std::string errorText(int error);

// "`call` failed for "`subject`": <Avahi's text for `error`>", as a warning; `subject` (a
// service name or type, never a TXT value) may be empty.
void logFailedCall(std::string_view call, int error, std::string_view subject = {});

void logDiscovery(LogLevel level, std::string_view message);

}  // namespace tindrel::platform::dnssd::avahi
