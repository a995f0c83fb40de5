/*
 * Checks that makeSocketAddress turns dotted-decimal text and a port into a sockaddr_in, and that
 * it throws LANError::invalid() for the malformed texts tried.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "lan/LANError.h"
#include "lan/SocketAddress.h"

namespace tindrel::lan {
namespace {

TEST(SocketAddress, BuildsAnIPv4AddressInNetworkByteOrder) {
  const sockaddr_in address = makeSocketAddress("192.168.1.7", 50123);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(ntohs(address.sin_port), 50123);
  // The four parts 192, 168, 1 and 7 are C0, A8, 01 and 07 in hex, first part highest.
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), 0xC0A80107U);
  EXPECT_EQ(sizeof address, 16U);
}

TEST(SocketAddress, RefusesAnythingButDottedDecimal) {
  // The last entry passes its length, 13, so the NUL and "junk" stay in the view; a parser that
  // stopped at the NUL would accept 10.0.0.1.
  const std::string_view texts[] = {"",
                                    "192.168.1",
                                    "192.168.1.256",
                                    "192.168.1.7 ",
                                    " 192.168.1.7",
                                    "0xc0.168.1.7",
                                    "::1",
                                    "localhost",
                                    "192.168.1.7:80",
                                    std::string_view("10.0.0.1\0junk", 13)};
  for (const std::string_view text : texts) {
    try {
      makeSocketAddress(text, 1);
      ADD_FAILURE() << "accepted \"" << text << '"';
    } catch (const LANError& error) {
      EXPECT_EQ(error, LANError::invalid());
    }
  }
}

}  // namespace
}  // namespace tindrel::lan
