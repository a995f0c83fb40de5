// The send pane's receiver check on the real model and engine, against a device across the network
// lab's veth link that accepts the connection and then says nothing.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "app/AppTestSupport.h"
#include "app/ports/MacTransferPort.h"
#include "app/window/TindrelWindow.h"
#include "controller/ControllerTestSupport.h"
#include "formats/Cancellation.h"
#include "formats/PairCode.h"
#include "platform/crypto/SecureRandom.h"
#include "support/Environment.h"
#include "support/LabAddress.h"
#include "support/SilentDevice.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using tindrel::testing::SilentDevice;
using tindrel::testing::waitUntil;

// The model's port, noting how each check ended.
class ObservedPort : public MacTransferPort {
 public:
  using MacTransferPort::MacTransferPort;

  QCoro::Task<void> checkPeer(QString code) override {
    std::string ended = "succeeded";
    try {
      QCoro::Task<void> check = MacTransferPort::checkPeer(std::move(code));
      co_await check;
    } catch (const formats::CancellationError&) {
      ended = "stopped";
    } catch (...) {
      ended = "failed";
    }
    checkEnded = ended;
    if (ended != "succeeded") throw std::runtime_error("the receiver did not answer");
  }

  std::optional<std::string> checkEnded;
};

class WindowLabReceiverCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tindrel::testing::environment("TINDREL_NETLAB").empty())
      GTEST_SKIP() << "needs the network lab: run through tests/netlab/netlab";
    far_ = tindrel::testing::environment("TINDREL_NETLAB_FAR_ADDR");
    farNamespace_ = tindrel::testing::environment("TINDREL_NETLAB_FAR_NAMESPACE");
    ASSERT_FALSE(far_.empty() || farNamespace_.empty());
  }

  std::string far_;
  std::string farNamespace_;
};

// Fault: hiding the receiver status forgot the running check without stopping it, so a device that
// accepted and then said nothing held an engine thread until the exchange's own limits.
TEST_F(WindowLabReceiverCheck, HidingTheStatusStopsTheRunningCheckAtItsSocket) {
  SilentDevice silent(far_, farNamespace_);
  tindrel::testing::ModelBench bench;
  const auto model = bench.makeModel();
  ObservedPort port(model.get());
  tindrel::testing::TempDir dir;
  QSettings settings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
  TindrelWindow window(&port, nullptr, &settings);

  port.setSendCode(QString::fromStdString(
      formats::lanCodeText(tindrel::testing::hexOfAddress(far_), silent.port(),
                           platform::randomKey256(), platform::randomKey256())));
  // Without an account the link is refused at once, so the check's exchange goes out.
  window.setReceiverCheckShown(true);
  ASSERT_TRUE(waitUntil([&] { return silent.accept(0); }));
  EXPECT_EQ(window.pairingStatus(), "checking");

  window.setReceiverCheckShown(false);
  EXPECT_TRUE(silent.closedByPeer()) << "the check's connection stayed open";
  ASSERT_TRUE(waitUntil([&] { return port.checkEnded.has_value(); }));
  EXPECT_EQ(*port.checkEnded, "stopped") << "the check ended by its own limits, not by its stop";
  EXPECT_EQ(window.pairingStatus(), "checking") << "the status stays until the next run";
}

}  // namespace
}  // namespace tindrel::app
