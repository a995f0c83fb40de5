#pragma once

#include <string>
#include <string_view>

namespace tindrel::formats {

// The product's web page, fixed at build time: an https address whose path is "/tindrel/".
// Pairing links and the privacy page are built on it.
const std::string& productWebPageURL();

// The web form of a pairing link is this prefix followed by the code, unescaped; the receive
// pane's QR code carries it.
const std::string& pairLinkPrefix();

// The application's own URL scheme form of a pairing link.
inline constexpr std::string_view kAppPairLinkPrefix = "tindrel://pair#";

}  // namespace tindrel::formats
