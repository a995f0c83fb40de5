#pragma once

#include <string>
#include <string_view>

namespace tindrel::lan {

// A service name as the nearby list shows it: every whitespace character but the plain space
// removed, at most 64 user-perceived characters, "Tindrel device" when nothing is left.
std::string displayNameOfService(std::string_view serviceName);

// The order people expect in a file browser: case does not matter and runs of digits compare
// as numbers, so "Mac 2" comes before "Mac 10".
bool localizedStandardLess(std::string_view a, std::string_view b);

}  // namespace tindrel::lan
