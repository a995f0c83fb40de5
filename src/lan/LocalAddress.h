#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tindrel::lan {

// The address a local receiver listens on, as text and as the 8 hex digits of a pairing code.
struct LocalIPv4 {
  std::string dotted;
  std::string hex;

  friend bool operator==(const LocalIPv4&, const LocalIPv4&) = default;
};

// One IPv4 address of one interface, as the system lists it.
struct InterfaceIPv4 {
  std::string name;
  std::uint32_t address = 0;  // host byte order
  bool up = false;
  bool running = false;
};

// The first up-and-running wired or wireless interface (en*, eth*, wl*) in name order that has
// a private address; tunnels, bridges and loopback never carry a receiver.
std::optional<LocalIPv4> choosePrivateIPv4(std::vector<InterfaceIPv4> interfaces);

// The same choice over this machine's interfaces; throws LANError::unavailable when none fits.
LocalIPv4 localPrivateIPv4();

}  // namespace tindrel::lan
