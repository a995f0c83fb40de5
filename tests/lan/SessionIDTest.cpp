#include <gtest/gtest.h>

#include "lan/SessionID.h"

namespace tindrel::lan {
namespace {

TEST(SessionID, IsTheLowercaseHexSha256OfTheToken) {
  formats::LANPeer peer{.address = "10.0.0.2", .port = 5000, .token = {}};
  for (std::size_t i = 0; i < peer.token.size(); ++i) peer.token[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(sessionID(peer), "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");
  // Address and port do not name the receiver; the token does.
  formats::LANPeer moved = peer;
  moved.address = "192.168.1.9";
  moved.port = 6000;
  EXPECT_EQ(sessionID(moved), sessionID(peer));
  moved.token[0] ^= 1;
  EXPECT_NE(sessionID(moved), sessionID(peer));
}

}  // namespace
}  // namespace tindrel::lan
