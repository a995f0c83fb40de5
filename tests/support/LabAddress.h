#pragma once

#include <arpa/inet.h>

#include <cstdio>
#include <string>

namespace tindrel::testing {

// A lab address as a pairing code writes it: "0a4d0002" for "10.77.0.2"; empty for text that is
// not dotted IPv4.
inline std::string hexOfAddress(const std::string& dotted) {
  in_addr address{};
  if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1) return "";
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", ntohl(address.s_addr));
  return hex;
}

}  // namespace tindrel::testing
