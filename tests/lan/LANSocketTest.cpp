/*
 * Checks the socket helpers on connected pairs: reading one line under a length limit and a
 * deadline, sending a whole buffer, and receiving one chunk. Line tests write the peer's bytes in
 * advance and then read from the local end, whose time-out keeps a faulty reader from hanging.
 * Slowness comes from a manual clock that moves on with each reading, so the deadline tests need
 * no real waiting. The numbers in them depend on how often the reader looks at the clock: once for
 * the deadline and once before each byte.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "SocketPair.h"
#include "lan/LANError.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"
#include "support/ManualClock.h"

namespace tindrel::lan {
namespace {

using testing::ManualClock;
using testing::SocketPair;

// A reader that wrongly waits for more bytes fails after this instead of hanging the suite.
constexpr int kSafetyTimeoutSeconds = 5;

// Exactly one of line and failure is set; the loop below uses whichever is empty to reject the
// wrong outcome.
struct LineCase {
  const char* name;
  std::string sent;
  std::size_t limit;
  bool peerCloses;
  std::optional<std::string> line;        // the returned line, or
  std::optional<LANError::Kind> failure;  // the failure
};

class ReadLANLine : public ::testing::Test {
 protected:
  void SetUp() override { configureLANSocket(pair.local(), kSafetyTimeoutSeconds); }
  SocketPair pair;
  ManualClock clock;
};

TEST_F(ReadLANLine, EndsAtTheLimitOrTheFirstAsciiLineEnd) {
  // The limit counts the line end, so 224 characters and "\n" just fill 225. After a non-ASCII
  // byte no "\n" ends the line: the two such cases run on to the peer's close or, with limit 6, to
  // the sixth byte.
  const LineCase cases[] = {
      {"224 characters fit limit 225", std::string(224, 'x') + "\n", 225, false,
       std::string(224, 'x'), std::nullopt},
      {"225th character fails without waiting", std::string(225, 'x'), 225, false, std::nullopt,
       LANError::Kind::invalid},
      {"127 characters fit limit 128", std::string(127, 'y') + "\n", 128, false,
       std::string(127, 'y'), std::nullopt},
      {"128 characters fail limit 128", std::string(128, 'y') + "\n", 128, false, std::nullopt,
       LANError::Kind::invalid},
      {"lone line end", "\n", 128, false, std::string(), std::nullopt},
      {"carriage return stays in the line", "OK\r\n", 128, false, std::string("OK\r"),
       std::nullopt},
      {"peer closes mid-line", "TDLAN1 01", 128, true, std::nullopt, LANError::Kind::connection},
      {"peer closes before any byte", "", 128, true, std::nullopt, LANError::Kind::connection},
      {"line end after non-ASCII is data", "\xc3\xa9\nabc\n", 225, true, std::nullopt,
       LANError::Kind::connection},
      {"non-ASCII line runs into the limit", "\xff\nabcdef\n", 6, false, std::nullopt,
       LANError::Kind::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each case keeps unread bytes or a closed peer from reaching the next one.
    SocketPair fresh;
    configureLANSocket(fresh.local(), kSafetyTimeoutSeconds);
    fresh.peerSends(c.sent);
    if (c.peerCloses) fresh.closePeer();
    try {
      const std::string line = readLANLine(fresh.local(), c.limit, clock);
      ASSERT_TRUE(c.line) << "returned \"" << line << '"';
      EXPECT_EQ(line, *c.line);
    } catch (const LANError& error) {
      ASSERT_TRUE(c.failure) << error.what();
      EXPECT_EQ(error.kind(), *c.failure);
    }
  }
}

// The reader must not take more than the line, because a caller receives the raw bytes that follow
// straight from the socket.
TEST_F(ReadLANLine, LeavesTheBytesAfterTheLineEndUnread) {
  pair.peerSends("READY abc\nRAW");
  EXPECT_EQ(readLANLine(pair.local(), kReplyLineLimit, clock), "READY abc");
  std::array<std::uint8_t, 8> buffer{};
  ASSERT_EQ(receiveChunk(pair.local(), buffer, buffer.size()), 3);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "RAW");
}

TEST_F(ReadLANLine, TrickledLineFailsAtTheFirstCheckAfterTheDeadline) {
  // Each reading moves the clock 7 s: deadline taken at 0 s, checks at 7, 14 and 21 s.
  clock.setStepPerReading(std::chrono::seconds(7));
  // The whole line is waiting at once, so it is the stepped clock alone that makes it slow.
  pair.peerSends("abcdefg\n");
  try {
    readLANLine(pair.local(), kCommandLineLimit, clock);
    FAIL() << "a line slower than the deadline was accepted";
  } catch (const LANError& error) {
    EXPECT_EQ(error, LANError::invalid());
  }
  // Exactly two bytes were consumed before the failing check.
  std::array<std::uint8_t, 1> next{};
  ASSERT_EQ(receiveChunk(pair.local(), next, 1), 1);
  EXPECT_EQ(next[0], 'c');
}

TEST_F(ReadLANLine, LineEndReceivedAcrossTheDeadlineStillCounts) {
  // Checks at 9 and 18 s pass; the "\n" arrives in the receive that started before 20 s and the
  // line ends without another look at the clock.
  clock.setStepPerReading(std::chrono::seconds(9));
  pair.peerSends("a\n");
  EXPECT_EQ(readLANLine(pair.local(), kCommandLineLimit, clock), "a");
  EXPECT_EQ(clock.readings(), 3);
}

// The deadline is taken at 0 s. The check at 10 s passes and "a" is read; the check at 20 s equals
// the deadline and already fails.
TEST_F(ReadLANLine, CheckAtExactlyTheDeadlineFails) {
  clock.setStepPerReading(std::chrono::seconds(10));
  pair.peerSends("a\n");
  EXPECT_THROW(readLANLine(pair.local(), kCommandLineLimit, clock), LANError);
}

TEST(LANSocket, ConfigureFailsOnABadDescriptor) {
  EXPECT_THROW(configureLANSocket(-1, 20), LANError);
}

TEST(LANSocket, SendAllDeliversALargeBufferCompletely) {
  SocketPair pair;
  platform::Bytes payload(3 * 1024 * 1024 + 17);
  // 31 is odd, so the pattern runs through all 256 byte values before it repeats, and a small
  // shift in the data shows up.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
  platform::Bytes received;
  // The payload is larger than a socket buffer usually holds, so sendAll() would block without
  // someone reading at the same time. The result is compared only after the join, when the thread
  // no longer writes to it.
  std::thread reader([&] {
    std::array<std::uint8_t, kPackageChunkSize> chunk{};
    while (received.size() < payload.size()) {
      const long got = receiveChunk(pair.peer(), chunk, chunk.size());
      if (got <= 0) return;
      received.insert(received.end(), chunk.begin(), chunk.begin() + got);
    }
  });
  sendAll(pair.local(), payload);
  reader.join();
  EXPECT_EQ(received, payload);
}

TEST(LANSocket, SendToAClosedPeerFailsInsteadOfRaisingSigpipe) {
  // Regression: a send without MSG_NOSIGNAL to a closed peer ends the whole process.
  SocketPair pair;
  pair.closePeer();
  try {
    sendAll(pair.local(), std::string_view("OK abc\n"));
    FAIL() << "send to a closed peer succeeded";
  } catch (const LANError& error) {
    EXPECT_EQ(error, LANError::connection());
  }
  // With nothing to send, the closed peer is not noticed and the call succeeds.
  EXPECT_NO_THROW(sendAll(pair.local(), platform::ByteView{}));
}

TEST(LANSocket, ReceiveChunkPassesTheSystemResultThrough) {
  SocketPair pair;
  pair.peerSends("abcdef");
  std::array<std::uint8_t, 16> buffer{};
  // Six bytes are waiting: the limit of 4 leaves two for the next call, which returns them without
  // waiting to fill its buffer.
  EXPECT_EQ(receiveChunk(pair.local(), buffer, 4), 4);
  EXPECT_EQ(receiveChunk(pair.local(), buffer, buffer.size()), 2);
  pair.closePeer();
  EXPECT_EQ(receiveChunk(pair.local(), buffer, buffer.size()), 0);
  EXPECT_LT(receiveChunk(-1, buffer, buffer.size()), 0);
}

TEST(LANSocket, ReceiveChunkNeverWritesPastTheBuffer) {
  SocketPair pair;
  pair.peerSends("abcdefgh");
  std::array<std::uint8_t, 8> storage{};
  // The span of 4 bytes must win over the limit of 100. Eight bytes are waiting, so an overrun
  // would put "e" into storage[4].
  EXPECT_EQ(receiveChunk(pair.local(), platform::MutableByteView(storage).first(4), 100), 4);
  EXPECT_EQ(storage[4], 0);
}

}  // namespace
}  // namespace tindrel::lan
