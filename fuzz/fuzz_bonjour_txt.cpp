// Feeds made-up Bonjour answers to discovery: service names and TXT records as Avahi hands them
// over, read into the nearby list. The input is a run of answers, each a service name ended by a
// NUL byte, a two-byte big-endian length and that many bytes of TXT record data in DNS form
// (length-prefixed strings).
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Unicode.h"
#include "lan/BonjourService.h"
#include "lan/LANDiscoveredPeer.h"
#include "lan/PeerNames.h"
#include "platform/dnssd/AvahiValues.h"

namespace {

using namespace tindrel;
namespace dnssd = platform::dnssd;

// Names the broken promise before stopping, so a crash report says which one it was.
void require(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  fprintf(stderr, "%s:%d: promise broken\n", __FILE__, line);
  abort();
}

struct StringListDeleter {
  void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};

std::vector<dnssd::BrowseResult> resultsOf(std::string_view input) {
  std::vector<dnssd::BrowseResult> results;
  // A busy network shows a few dozen services; more only slow the fuzzer down.
  while (!input.empty() && results.size() < 32) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    dnssd::BrowseResult result;
    result.name = std::string(input.substr(0, end));
    result.type = std::string(lan::kBonjourServiceType);
    result.domain = std::string(lan::kBonjourDomain);
    // The same service is often seen on two interfaces, once with its record and once without.
    result.interfaceIndex = static_cast<int>(results.size() % 2);
    input.remove_prefix(std::min(end + 1, input.size()));
    if (input.size() >= 2) {
      const std::size_t length = std::min<std::size_t>(
          (static_cast<std::uint8_t>(input[0]) << 8) | static_cast<std::uint8_t>(input[1]),
          input.size() - 2);
      AvahiStringList* parsed = nullptr;
      if (avahi_string_list_parse(input.data() + 2, length, &parsed) == 0) {
        const std::unique_ptr<AvahiStringList, StringListDeleter> list(parsed);
        result.txt = dnssd::avahi::fromStringList(list.get());
      }
      input.remove_prefix(2 + length);
    }
    results.push_back(std::move(result));
  }
  return results;
}

bool isSessionID(std::string_view text) {
  if (text.size() != lan::kSessionIDLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The nearby list is sorted with this order, so it must be a strict weak order on any names.
void checkOrder(const std::vector<std::string>& names) {
  const std::size_t n = names.size();
  std::vector<bool> less(n * n);
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b < n; ++b)
      less[a * n + b] = lan::localizedStandardLess(names[a], names[b]);
  const auto lt = [&](std::size_t a, std::size_t b) { return bool(less[a * n + b]); };
  const auto same = [&](std::size_t a, std::size_t b) { return !lt(a, b) && !lt(b, a); };
  for (std::size_t a = 0; a < n; ++a) {
    require(!lt(a, a));
    for (std::size_t b = 0; b < n; ++b) {
      for (std::size_t c = 0; c < n; ++c) {
        if (lt(a, b) && lt(b, c)) require(lt(a, c));
        if (same(a, b) && same(b, c)) require(same(a, c));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<dnssd::BrowseResult> results =
      resultsOf(std::string_view(reinterpret_cast<const char*>(data), size));
  const lan::LANDiscoveredPeer::List peers = lan::LANDiscoveredPeer::fromBrowseResults(results);

  std::set<std::string> ids;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const lan::LANDiscoveredPeer& peer = peers[i];
    require(ids.insert(peer.id).second);
    require(!peer.name.empty() && formats::decodeUtf8(peer.name).has_value());
    require(!peer.sessionID || isSessionID(*peer.sessionID));
    require(!peer.supportsPIN || peer.sessionID);
    if (i > 0) require(!lan::localizedStandardLess(peer.name, peers[i - 1].name));
  }
  // Every name the list can show, whether or not its answer made it in.
  std::vector<std::string> names;
  for (const auto& result : results) {
    if (names.size() >= 16) break;
    names.push_back(lan::displayNameOfService(result.name));
  }
  checkOrder(names);
  return 0;
}
