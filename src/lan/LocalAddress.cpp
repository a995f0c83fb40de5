/*
 * Picks the IPv4 address a receiver is reached at. localPrivateIPv4 turns the system's interface
 * list into plain records, and choosePrivateIPv4 decides over those records alone, so the choice
 * depends on nothing but its argument. The two differ on failure: one throws, the other returns
 * nothing.
 */
#include "lan/LocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "formats/PairCode.h"
#include "lan/HexMAC.h"
#include "lan/LANError.h"

namespace tindrel::lan {
namespace {

constexpr std::array<std::string_view, 3> kReceiverInterfacePrefixes = {"en", "eth", "wl"};

// A prefix is enough: "enp3s0", "eth0" and "wlan0" pass, while "lo" and "tun0" do not.
bool isReceiverInterface(std::string_view name) {
  return std::any_of(kReceiverInterfacePrefixes.begin(), kReceiverInterfacePrefixes.end(),
                     [name](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace

std::optional<LocalIPv4> choosePrivateIPv4(std::vector<InterfaceIPv4> interfaces) {
  // Names compare as text, so "eth10" precedes "eth2". The stable sort keeps the system's order
  // among several addresses of one interface.
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& entry : interfaces) {
    if (!entry.up || !entry.running || !isReceiverInterface(entry.name)) continue;
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(entry.address >> 24),
                                   static_cast<std::uint8_t>(entry.address >> 16),
                                   static_cast<std::uint8_t>(entry.address >> 8),
                                   static_cast<std::uint8_t>(entry.address)};
    const std::string hex = lowercaseHex(bytes);
    // An address that is not private only skips this entry, and the search goes on.
    if (auto dotted = formats::privateIPv4FromHex(hex)) return LocalIPv4{*dotted, hex};
  }
  return std::nullopt;
}

LocalIPv4 localPrivateIPv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw LANError::unavailable();
  // Frees the list on every way out, exceptions included.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<InterfaceIPv4> interfaces;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    interfaces.push_back({entry->ifa_name, ntohl(address->sin_addr.s_addr),
                          (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_RUNNING) != 0});
  }
  auto chosen = choosePrivateIPv4(std::move(interfaces));
  if (!chosen) throw LANError::unavailable();
  return *chosen;
}

}  // namespace tindrel::lan
