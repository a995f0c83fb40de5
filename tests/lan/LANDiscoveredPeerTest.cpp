/*
 * Checks how DNS-SD browse results turn into a sorted list of peers, and which resolved addresses
 * a peer accepts. The name tests call the display and ordering helpers directly. The peer tests
 * pass hand-built results to fromBrowseResults, and one runs results through the discovery stream
 * instead. FakeDnsSd plays the network there: a test reports lists to it, makes the browse fail or
 * sets the answer a resolve will get.
 */
#include <gtest/gtest.h>

#include "FakeDnsSd.h"
#include "lan/LANDiscoveredPeer.h"
#include "lan/LANError.h"
#include "lan/PeerNames.h"

namespace tindrel::lan {
namespace {

using platform::dnssd::BrowseResult;
using platform::dnssd::TxtRecord;

// Sixty-four lower-case hex digits, the form the record tests accept. The refused cases each break
// one property of it: the length, the case or the digit range.
const std::string kSid(64, 'a');

// Type and domain are fixed, so two results with one name count as the same advertisement, and the
// interface index alone tells the sightings apart.
BrowseResult result(std::string name, std::optional<TxtRecord> txt, int interfaceIndex = 1) {
  return BrowseResult{std::move(name), "_tindrel._tcp", "local", interfaceIndex, std::move(txt)};
}

// The limit of 64 counts visible characters, not bytes. In the combining-mark case, 63 x's and the
// accented e make 64 characters in 66 bytes, so the mark stays and only the z is cut. Names with
// nothing left after cleaning fall back to a fixed text. Bytes that are not UTF-8 are read one by
// one as scalars: E9 becomes U+00E9, written C3 A9.
TEST(PeerNames, CleansServiceNamesForDisplay) {
  const struct {
    std::string service;
    std::string shown;
  } cases[] = {
      {"Tindrel on Mac", "Tindrel on Mac"},
      {"Anna's\tMac\n", "Anna'sMac"},
      {"\xC2\xA0"
       "No"
       "\xE2\x80\x83"
       "Break",
       "NoBreak"},  // no-break and em spaces go too
      {"\t\n\r", "Tindrel device"},
      {"", "Tindrel device"},
      {std::string(70, 'x'), std::string(64, 'x')},
      // Accents written as combining marks stay with their letter.
      {std::string(63, 'x') + "e\xCC\x81" + "z", std::string(63, 'x') + "e\xCC\x81"},
      // A name that is not UTF-8 showed its bytes as sign-extended scalars: broken UTF-8.
      {"Caf\xE9\xFF", "Caf\xC3\xA9\xC3\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayNameOfService(c.service), c.shown) << c.service;
}

// Runs of digits compare by value, so 2 comes before 10, and 007 counts as 7 and comes before 8.
// Case is ignored: "Mac" and "mac" are not less than each other either way, which makes them
// equivalent, as a sort's comparison requires.
TEST(PeerNames, SortsAsAFileBrowserDoes) {
  EXPECT_TRUE(localizedStandardLess("Mac 2", "Mac 10"));
  EXPECT_FALSE(localizedStandardLess("Mac 10", "Mac 2"));
  EXPECT_TRUE(localizedStandardLess("anna", "Bert"));
  EXPECT_TRUE(localizedStandardLess("Bert", "carl"));
  EXPECT_FALSE(localizedStandardLess("Mac", "mac"));
  EXPECT_FALSE(localizedStandardLess("mac", "Mac"));
  EXPECT_TRUE(localizedStandardLess("Mac", "Mac 1"));
  EXPECT_TRUE(localizedStandardLess("File 007", "File 8"));
}

// The PIN flag needs the exact text "1" and a valid sid beside it: with an upper-case sid, even
// "1" gives false.
TEST(LANDiscoveredPeer, ReadsSessionAndPinOnlyFromAValidRecord) {
  const struct {
    const char* what;
    std::optional<TxtRecord> txt;
    std::optional<std::string> sessionID;
    bool supportsPIN;
  } cases[] = {
      {"valid, armed", TxtRecord{{"sid", kSid}, {"pin", "1"}}, kSid, true},
      {"valid, not armed", TxtRecord{{"sid", kSid}}, kSid, false},
      {"pin true", TxtRecord{{"sid", kSid}, {"pin", "true"}}, kSid, false},
      {"pin 01", TxtRecord{{"sid", kSid}, {"pin", "01"}}, kSid, false},
      {"upper-case sid", TxtRecord{{"sid", std::string(64, 'A')}, {"pin", "1"}}, std::nullopt,
       false},
      {"63-character sid", TxtRecord{{"sid", std::string(63, 'a')}, {"pin", "1"}}, std::nullopt,
       false},
      {"sid outside hex", TxtRecord{{"sid", std::string(63, 'a') + "g"}}, std::nullopt, false},
      {"no sid", TxtRecord{{"pin", "1"}}, std::nullopt, false},
      {"no record", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto peers = LANDiscoveredPeer::fromBrowseResults({result("Mac", c.txt)});
    // A bad or absent record costs the peer its session but not its place in the list. The
    // assertion also guards the peers[0] reads below.
    ASSERT_EQ(peers.size(), 1u) << c.what;
    EXPECT_EQ(peers[0].sessionID, c.sessionID) << c.what;
    EXPECT_EQ(peers[0].supportsPIN, c.supportsPIN) << c.what;
    // The id leaves out the interface, so it is the same on whichever interface the peer was seen.
    EXPECT_EQ(peers[0].id, "Mac|_tindrel._tcp|local");
  }
}

TEST(LANDiscoveredPeer, MergesInterfacesAndSortsByName) {
  const auto peers = LANDiscoveredPeer::fromBrowseResults({
      result("Mac 10", TxtRecord{{"sid", std::string(64, 'b')}}),
      result("Mac 2", std::nullopt, 1),
      // The same advertisement on a second interface, this time with its record.
      result("Mac 2", TxtRecord{{"sid", kSid}, {"pin", "1"}}, 2),
      // A third sighting without a valid record does not replace the one with it.
      result("Mac 2", TxtRecord{}, 3),
      result("anna", std::nullopt),
  });
  // Five results give three peers, because the three sightings of "Mac 2" fold into one.
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers[0].name, "anna");
  EXPECT_EQ(peers[1].name, "Mac 2");
  EXPECT_EQ(peers[1].sessionID, kSid);
  EXPECT_TRUE(peers[1].supportsPIN);
  // The endpoint goes with the record that was kept: interface 2, not the first sighting on 1 or
  // the last on 3.
  EXPECT_EQ(peers[1].endpoint.interfaceIndex, 2);
  EXPECT_EQ(peers[2].name, "Mac 10");
  EXPECT_TRUE(LANDiscoveredPeer::fromBrowseResults({}).empty());
}

TEST(LANDiscoveredPeer, DiscoveryStreamsWholeListsUntilBrowsingFailsOrStops) {
  testing::FakeDnsSd dnssd;
  {
    // The inner block ends the stream's life before the last expectation looks at the browse.
    auto stream = LANDiscoveredPeer::discover(dnssd);
    EXPECT_TRUE(dnssd.browsing());
    // Both reports come before the first read. A queue would hand out the one-entry list first, so
    // reading two entries shows that the newer list replaced it.
    dnssd.report({result("B", std::nullopt)});
    dnssd.report({result("B", std::nullopt), result("A", std::nullopt)});
    // Only the newest list is kept for a slow watcher.
    const auto list = stream.nextWithin(std::chrono::seconds(1));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].name, "A");
    dnssd.fail();
    EXPECT_FALSE(stream.nextWithin(std::chrono::seconds(1)));
    // An empty result above could also be a timeout. Only this tells the end of the stream from a
    // quiet second.
    EXPECT_TRUE(stream.isFinished());
  }
  EXPECT_FALSE(dnssd.browsing()) << "leaving the stream ends the browse";
}

TEST(LANDiscoveredPeer, ResolvingRefusesWhatIsNotAReachablePrivateAddress) {
  testing::FakeDnsSd dnssd;
  const auto peer = LANDiscoveredPeer::fromBrowseResults({result("Mac", std::nullopt)})[0];
  const struct {
    const char* what;
    std::optional<platform::dnssd::ResolvedService> resolved;
  } cases[] = {
      {"not resolved", std::nullopt},
      {"a public address", platform::dnssd::ResolvedService{0x08080808, 5000}},
      {"loopback", platform::dnssd::ResolvedService{0x7F000001, 5000}},
      {"link-local", platform::dnssd::ResolvedService{0xA9FE0001, 5000}},
  };
  for (const auto& c : cases) {
    dnssd.resolved = c.resolved;
    try {
      peer.resolve(dnssd);
      ADD_FAILURE() << c.what;
    } catch (const LANError& error) {
      EXPECT_EQ(error, LANError::connection()) << c.what;
    }
  }
}

}  // namespace
}  // namespace tindrel::lan
