/*
 * Checks which interface supplies the device's private IPv4 address and how that address is
 * written, as dotted text and as eight lower-case hex digits. Each case hands in a made-up
 * interface list, so the result does not depend on the machine that runs the test.
 */
#include <gtest/gtest.h>

#include "lan/LocalAddress.h"

namespace tindrel::lan {
namespace {

// Puts the first part into the highest byte: ip(192, 168, 0, 7) is 0xc0a80007. The casts come
// before the shifts because 192 << 24 does not fit a signed int.
constexpr std::uint32_t ip(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

TEST(LocalAddress, ChoosesTheFirstUsablePrivateInterfaceByName) {
  // List order must not matter: "en10" wins over "en2" as text although it is listed second.
  // "tun0" sorts before "wlp2s0" but is passed over, so the kind of name counts before the order
  // does.
  const struct {
    const char* what;
    std::vector<InterfaceIPv4> interfaces;
    std::optional<LocalIPv4> expected;
  } cases[] = {
      {"names sort as text: en10 before en2",
       {{"en2", ip(192, 168, 1, 2), true, true}, {"en10", ip(10, 0, 0, 10), true, true}},
       LocalIPv4{"10.0.0.10", "0a00000a"}},
      {"en1 before en10",
       {{"en10", ip(10, 0, 0, 10), true, true}, {"en1", ip(172, 16, 0, 1), true, true}},
       LocalIPv4{"172.16.0.1", "ac100001"}},
      {"eth and wl count as well",
       {{"wlp2s0", ip(192, 168, 0, 7), true, true}, {"tun0", ip(10, 8, 0, 1), true, true}},
       LocalIPv4{"192.168.0.7", "c0a80007"}},
      {"eth0",
       {{"lo", ip(127, 0, 0, 1), true, true}, {"eth0", ip(10, 1, 2, 3), true, true}},
       LocalIPv4{"10.1.2.3", "0a010203"}},
      {"a down interface is skipped",
       {{"en0", ip(10, 0, 0, 1), false, false}, {"en1", ip(10, 0, 0, 2), true, true}},
       LocalIPv4{"10.0.0.2", "0a000002"}},
      {"up but not running is skipped", {{"en0", ip(10, 0, 0, 1), true, false}}, std::nullopt},
      {"only public or link-local addresses",
       {{"en0", ip(8, 8, 8, 8), true, true}, {"en1", ip(169, 254, 3, 4), true, true}},
       std::nullopt},
      {"only tunnels, bridges and loopback",
       {{"tun0", ip(10, 8, 0, 1), true, true},
        {"docker0", ip(172, 17, 0, 1), true, true},
        {"lo", ip(127, 0, 0, 1), true, true}},
       std::nullopt},
      {"nothing at all", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choosePrivateIPv4(c.interfaces), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tindrel::lan
