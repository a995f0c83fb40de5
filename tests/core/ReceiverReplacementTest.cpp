// Replacing the local receiver from two threads at once: a code request beside a PIN or link
// exchange that needs a live receiver of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <string>
#include <thread>

#include "core/EngineTestSupport.h"
#include "lan/LANError.h"

namespace tindrel::core {
namespace {

using testing::LocalDevice;

// Both callers wait for each other, then go at once.
template <typename First, typename Second>
void together(First first, Second second) {
  std::latch ready(2);
  std::thread a([&] {
    ready.arrive_and_wait();
    first();
  });
  std::thread b([&] {
    ready.arrive_and_wait();
    second();
  });
  a.join();
  b.join();
}

// Fault pinned: both callers installed a receiver of their own, the later one dropping the
// earlier with whatever it had spooled, and the code handed to the user no longer listened.
TEST(ReceiverReplacementTest, ACodeRequestBesideAPINWindowEndsWithOneListeningReceiver) {
  for (int round = 0; round < 25; ++round) {
    LocalDevice device("127.0.0.1");
    std::string made;
    std::string armed;
    together([&] { made = device.engine->makeReceiveCode(); },
             [&] {
               try {
                 armed = device.engine->armPINPairing();
               } catch (const lan::LANError& error) {
                 // The window was opened on a receiver the new code had just replaced.
                 EXPECT_EQ(error.kind(), lan::LANError::Kind::pending);
               }
             });
    SCOPED_TRACE(round);
    // The new code is the one that lasts: a live receiver is never replaced by the PIN window.
    ASSERT_EQ(device.engine->localReceiveCode(), made);
    const auto receiver = device.engine->receiverServing(made);
    ASSERT_TRUE(receiver);
    EXPECT_TRUE(receiver->isLive());
    EXPECT_EQ(device.engine->currentReceiveCode(CodeKind::wireless), made);
  }
}

TEST(ReceiverReplacementTest, TwoCodeRequestsBesideWaitingPackagesKeepTheReceiverAndItsSpool) {
  LocalDevice device("127.0.0.1");
  const std::string first = device.engine->makeReceiveCode();
  const auto receiver = device.engine->receiverServing(first);
  ASSERT_TRUE(receiver);
  const auto package = receiver->spool() / "0123456789abcdef0123456789abcdef.tindrel";
  std::ofstream(package) << "committed";

  int refused = 0;
  std::mutex counted;
  const auto request = [&] {
    try {
      device.engine->makeReceiveCode();
    } catch (const lan::LANError& error) {
      if (error.kind() == lan::LANError::Kind::pending) {
        std::lock_guard lock(counted);
        ++refused;
      }
    }
  };
  together(request, request);
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(device.engine->localReceiveCode(), first);
  EXPECT_EQ(device.engine->localReceiver(), receiver);
  EXPECT_EQ(receiver->waitingPackages(), std::vector<std::filesystem::path>{package});
}

}  // namespace
}  // namespace tindrel::core
