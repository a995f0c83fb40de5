#pragma once

#include <cstddef>
#include <string_view>

namespace tindrel::lan {

// How receivers appear on the local network, shared with every peer that browses for them.
inline constexpr std::string_view kBonjourServiceType = "_tindrel._tcp";
inline constexpr std::string_view kBonjourDomain = "local";
// TXT keys: the receiver's session id (64 lowercase hex digits), and "1" while PIN hosting is
// armed.
inline constexpr std::string_view kTxtSessionIDKey = "sid";
inline constexpr std::string_view kTxtPinKey = "pin";
inline constexpr std::string_view kTxtPinArmed = "1";
inline constexpr std::size_t kSessionIDLength = 64;

// The names receivers advertise under, by the platform word of the device.
inline constexpr std::string_view kMacServiceName = "Tindrel on Mac";
inline constexpr std::string_view kFallbackDeviceName = "Tindrel device";
inline constexpr std::size_t kMaxDisplayNameCharacters = 64;

}  // namespace tindrel::lan
