/*
 * Pins the user text of each error kind and checks that the ways to build and read an error agree.
 * One table drives it: each row pairs a factory's result with its kind and its exact wording, so a
 * changed text must be changed here too.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "lan/LANError.h"

namespace tindrel::lan {
namespace {

// Fault pinned: the connection text sent Linux users to a Local Network permission that Linux
// has no setting for.
TEST(LANError, CarriesTheFixedUserTexts) {
  const struct {
    LANError error;
    LANError::Kind kind;
    const char* text;
  } cases[] = {
      {LANError::unavailable(), LANError::Kind::unavailable,
       "Connect this device to Wi-Fi or Ethernet, then create a new pairing code."},
      {LANError::connection(), LANError::Kind::connection,
       "Keep Tindrel open on both devices and connect them to the same network. Try a different "
       "Wi-Fi network."},
      {LANError::invalid(), LANError::Kind::invalid,
       "The receiver could not verify this pairing code. Create a new code on the receiving "
       "device."},
      {LANError::limit(), LANError::Kind::limit,
       "The receiving device cannot accept this package. Save its waiting files, then try again."},
      {LANError::expired(), LANError::Kind::expired,
       "This Wi-Fi pairing has expired. Create a new code on the receiving device."},
      {LANError::pending(), LANError::Kind::pending,
       "Wait for Tindrel to finish receiving and restoring your files before creating a new "
       "code."},
      {LANError::pinUnavailable(), LANError::Kind::pinUnavailable,
       "Turn on Pair with PIN on the other device and try again."},
      {LANError::pinRejected(), LANError::Kind::pinRejected,
       "PIN pairing was cancelled or timed out."},
  };
  // Using the set exercises the hash and equality together. Eight rows must leave eight entries,
  // so two kinds that compared equal would make the count fall short.
  std::unordered_set<LANError> distinct;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.errorDescription(), c.text);
    // what() is a C string, so the characters are compared here, not the pointers.
    EXPECT_STREQ(c.error.what(), c.text);
    // An error built straight from its kind must equal the one from the factory, since callers
    // compare errors by value.
    EXPECT_EQ(c.error, LANError(c.kind));
    distinct.insert(c.error);
  }
  EXPECT_EQ(distinct.size(), std::size(cases));
  EXPECT_NE(LANError::connection(), LANError::invalid());
}

}  // namespace
}  // namespace tindrel::lan
