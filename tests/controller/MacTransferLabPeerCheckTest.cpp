// The model's check of a nearby receiver against a device across the network lab's veth link
// that accepts the connection and then says nothing.
#include <gtest/gtest.h>

#include <QString>
#include <array>
#include <memory>
#include <stop_token>
#include <string>

#include "account/link/AwaitTask.h"
#include "controller/ControllerTestSupport.h"
#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "formats/Cancellation.h"
#include "formats/PairCode.h"
#include "platform/crypto/SecureRandom.h"
#include "support/Environment.h"
#include "support/FarNamespace.h"
#include "support/LabAddress.h"
#include "support/SilentDevice.h"

namespace tindrel::controller {
namespace {

using tindrel::testing::awaitTask;

bool endedByItsStop(const tindrel::testing::TaskOutcome<void>& outcome) {
  try {
    outcome.get();
  } catch (const formats::CancellationError&) {
    return true;
  } catch (...) {
  }
  return false;
}

using tindrel::testing::SilentDevice;

class MacTransferLabPeerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tindrel::testing::environment("TINDREL_NETLAB").empty())
      GTEST_SKIP() << "needs the network lab: run through tests/netlab/netlab";
    far_ = tindrel::testing::environment("TINDREL_NETLAB_FAR_ADDR");
    farNamespace_ = tindrel::testing::environment("TINDREL_NETLAB_FAR_NAMESPACE");
    ASSERT_FALSE(far_.empty() || farNamespace_.empty());
    model_ = bench_.makeModel();
  }

  std::string far_;
  std::string farNamespace_;
  tindrel::testing::ModelBench bench_;
  std::unique_ptr<MacTransfer> model_;
};

// Fault: the receiver check ran on the two-thread query pool that also serves the once-a-second
// state sync, and nothing could stop it: a device that accepted and then said nothing held both
// threads for seconds, and every poll waited behind it.
TEST_F(MacTransferLabPeerCheck, ChecksHeldByASilentDeviceLeaveThePollsFreeAndEndOnTheirStop) {
  SilentDevice silent(far_, farNamespace_);
  const QString code = QString::fromStdString(
      formats::lanCodeText(tindrel::testing::hexOfAddress(far_), silent.port(),
                           platform::randomKey256(), platform::randomKey256()));

  // As many checks as the query pool has threads.
  std::array<std::stop_source, 2> stops;
  std::array<QCoro::Task<void>, 2> checks = {model_->checkPeer(code, stops[0].get_token()),
                                             model_->checkPeer(code, stops[1].get_token())};
  ASSERT_TRUE(silent.accept());
  ASSERT_TRUE(silent.accept());

  auto poll = runOn(queryPool(), [] { return 1; });
  EXPECT_EQ(awaitTask(std::move(poll)).get(), 1);
  EXPECT_FALSE(checks[0].isReady() || checks[1].isReady())
      << "the poll ran only once a check had given its thread back";

  for (auto& stop : stops) stop.request_stop();
  for (auto& check : checks) {
    EXPECT_TRUE(endedByItsStop(awaitTask(std::move(check))))
        << "a check ended by its time-out, not by its stop";
  }
}

}  // namespace
}  // namespace tindrel::controller
