#pragma once

#include <cstdlib>
#include <string>

namespace tindrel::testing {

// An environment variable's value, empty when unset: how the network lab hands its addresses
// to the tests it runs.
inline std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace tindrel::testing
