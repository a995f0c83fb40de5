/*
 * Drives one cancellation handle through the orders in which a socket or a prompt can meet
 * cancel(). The socket tests register one end of a connected pair and read from it to tell a
 * shutdown from an untouched connection. The prompt tests attach a prompt that waits for its PIN
 * and look at its answer afterwards. Cancelling stays in force, so what arrives later is refused
 * as well.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "SocketPair.h"
#include "formats/Cancellation.h"
#include "lan/LANSendCancellation.h"
#include "lan/LANSocket.h"
#include "support/ManualClock.h"

namespace tindrel::lan {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<LANPinPrompt> enteringPrompt(const platform::Clock& clock) {
  return std::make_shared<LANPinPrompt>(std::nullopt, "654321", clock.now() + 60s, clock);
}

TEST(LANSendCancellation, CancelBeforeRegistrationMakesItFail) {
  LANSendCancellation handle;
  handle.cancel();
  EXPECT_TRUE(handle.isCancelled());
  EXPECT_THROW(handle.registerSocket(3), formats::CancellationError);
}

TEST(LANSendCancellation, CancelShutsTheRegisteredSocketDownWithoutClosingIt) {
  testing::SocketPair pair;
  LANSendCancellation handle;
  handle.registerSocket(pair.local());
  handle.cancel();
  std::array<std::uint8_t, 1> byte{};
  // Both ends report end of stream (0): the local end reads nothing more, and the peer sees that
  // no data will follow.
  EXPECT_EQ(receiveChunk(pair.local(), byte, 1), 0);
  EXPECT_EQ(receiveChunk(pair.peer(), byte, 1), 0);
  // F_GETFD gives -1 on a closed descriptor, so this shows that closing is left to the socket's
  // owner.
  EXPECT_NE(::fcntl(pair.local(), F_GETFD), -1);
}

TEST(LANSendCancellation, UnregisteredSocketIsLeftAlone) {
  testing::SocketPair pair;
  LANSendCancellation handle;
  handle.registerSocket(pair.local());
  handle.unregisterSocket();
  handle.cancel();
  pair.peerSends("x");
  std::array<std::uint8_t, 1> byte{};
  EXPECT_EQ(receiveChunk(pair.local(), byte, 1), 1);
}

TEST(LANSendCancellation, RejectsItsPromptOnCancelAndAnyPromptAttachedAfterwards) {
  testing::ManualClock clock;
  LANSendCancellation handle;
  const auto before = enteringPrompt(clock);
  handle.setPrompt(before);
  EXPECT_EQ(before->accepted(), std::nullopt);
  handle.cancel();
  EXPECT_EQ(before->accepted(), false);

  const auto after = enteringPrompt(clock);
  handle.setPrompt(after);
  EXPECT_EQ(after->accepted(), false);
  EXPECT_FALSE(after->approve("654321"));
}

TEST(LANSendCancellation, DetachedPromptIsNotRejected) {
  testing::ManualClock clock;
  LANSendCancellation handle;
  const auto prompt = enteringPrompt(clock);
  handle.setPrompt(prompt);
  // A null prompt detaches the earlier one, so the cancel below has nothing to reject.
  handle.setPrompt(nullptr);
  handle.cancel();
  EXPECT_TRUE(prompt->approve("654321"));
}

}  // namespace
}  // namespace tindrel::lan
