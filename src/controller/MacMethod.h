#pragma once

#include <QString>
#include <array>
#include <optional>

namespace tindrel::controller {

// How files travel: over the air (relay or local network) or as packages in a folder for a
// cable. The raw values are stored in the activity history and shown as picker labels.
enum class MacMethod { wireless, cable };

// Which way files travel, seen from this computer.
enum class MacDirection { send, receive };

inline constexpr std::array<MacMethod, 2> kAllMethods{MacMethod::wireless, MacMethod::cable};
inline constexpr std::array<MacDirection, 2> kAllDirections{MacDirection::send,
                                                            MacDirection::receive};

QString rawValue(MacMethod method);
QString rawValue(MacDirection direction);
// Only the exact raw values ("Wireless", "Cable"; "Send", "Receive") give a case.
std::optional<MacMethod> methodFromRawValue(const QString& text);
std::optional<MacDirection> directionFromRawValue(const QString& text);

}  // namespace tindrel::controller
