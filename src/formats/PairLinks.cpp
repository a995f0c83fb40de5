#include "formats/PairLinks.h"

#include "tindrel/BuildConfig.h"

namespace tindrel::formats {
namespace {

constexpr std::string_view kWebPageURL = build::kProductWebPageURL;
constexpr std::string_view kPairFragment = "#pair=";

// Peers build their links on the same address, so a malformed one would make every link this
// app shows unreadable elsewhere. The build configuration checks the host; this keeps the
// parts that links depend on from ever drifting.
static_assert(kWebPageURL.starts_with("https://") && kWebPageURL.ends_with("/tindrel/"),
              "the product web page must be an https address whose path is /tindrel/");

}  // namespace

const std::string& productWebPageURL() {
  static const std::string url(kWebPageURL);
  return url;
}

const std::string& pairLinkPrefix() {
  static const std::string prefix = productWebPageURL() + std::string(kPairFragment);
  return prefix;
}

}  // namespace tindrel::formats
