/*
 * Translates TXT records, domains and delays between the DNS-SD interface's types and the forms
 * Avahi's calls take.
 */
#include "platform/dnssd/AvahiValues.h"

#include <avahi-common/timeval.h>

#include <cstddef>
#include <cstdint>

namespace tindrel::platform::dnssd::avahi {

// Avahi prepends, so keys a and b come out as b, a. An empty record gives a null list, which Avahi
// reads as an empty one.
StringListPtr toStringList(const TxtRecord& txt) {
  AvahiStringList* list = nullptr;
  for (const auto& [key, value] : txt) {
    list = avahi_string_list_add_pair_arbitrary(
        list, key.c_str(), reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  }
  return StringListPtr(list);
}

TxtRecord fromStringList(AvahiStringList* list) {
  TxtRecord txt;
  for (AvahiStringList* it = list; it != nullptr; it = avahi_string_list_get_next(it)) {
    char* rawKey = nullptr;
    char* rawValue = nullptr;
    std::size_t size = 0;
    if (avahi_string_list_get_pair(it, &rawKey, &rawValue, &size) < 0) {
      continue;
    }
    // An entry "flag" without "=" has a null value and is stored as an empty string, just like
    // "flag=". The size is passed on because values may contain zero bytes.
    AvahiStringPtr key(rawKey);
    AvahiStringPtr value(rawValue);
    // The first occurrence of a key wins, as DNS-SD readers are told to do.
    txt.emplace(key.get(), value ? std::string(value.get(), size) : std::string());
  }
  return txt;
}

const char* domainOrNull(const std::string& domain) {
  return domain.empty() ? nullptr : domain.c_str();
}

timeval afterMs(long ms) {
  timeval tv{};
  avahi_elapse_time(&tv, static_cast<unsigned>(ms), 0);
  return tv;
}

}  // namespace tindrel::platform::dnssd::avahi
