#include "platform/dnssd/AvahiDiagnostics.h"

#include <avahi-common/error.h>

namespace tindrel::platform::dnssd::avahi {

// avahi_strerror has a text for every code, "Invalid Error Code" for unknown ones.
std::string errorText(int error) { return avahi_strerror(error); }

void logFailedCall(std::string_view call, int error, std::string_view subject) {
  std::string message(call);
  message += " failed";
  if (!subject.empty()) {
    message += " for \"";
    message += subject;
    message += '"';
  }
  message += ": ";
  message += errorText(error);
  logDiscovery(LogLevel::warning, message);
}

void logDiscovery(LogLevel level, std::string_view message) {
  log(LogCategory::discovery, level, message);
}

}  // namespace tindrel::platform::dnssd::avahi
