// The real window, model and engine on a computer on no network: a namespace of loopback alone,
// where the account-service double still answers on loopback but no private address exists for
// a local receiver.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "account/link/MacAccount.h"
#include "app/AppTestSupport.h"
#include "app/LocalServices.h"
#include "app/entry/TindrelAppDelegate.h"
#include "app/ports/TransferPort.h"
#include "app/window/WindowHost.h"
#include "support/Environment.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using tindrel::testing::waitUntil;

constexpr const char* kNoNetwork =
    "Connect this device to Wi-Fi or Ethernet, then create a new pairing code.";

class WindowLoopbackOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tindrel::testing::environment("TINDREL_NETLAB_LOOPBACK_ONLY").empty())
      GTEST_SKIP() << "needs a namespace of loopback alone: run through netlab --loopback-only";
    services_ = std::make_unique<tindrel::testing::LocalServices>(dir_.path());
    LaunchOptions options;  // no relay: local-network mode
    options.accountServiceURL = QString::fromStdString(services_->accountServiceURL());
    options.trustedCAFile = QString::fromStdString(services_->trustedCAFile().string());
    delegate_ = std::make_unique<TindrelAppDelegate>(
        options, std::make_shared<tindrel::testing::InMemoryKeychain>());
  }

  void TearDown() override {
    delegate_.reset();
    services_.reset();
  }

  QQuickWindow* window() { return delegate_->windowHost().window(); }
  static QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findIn(child, name)) return found;
    }
    return nullptr;
  }
  // Shown items only; popups live in the window's overlay.
  QQuickItem* shownItem(const char* name) {
    QQuickItem* found = findIn(window()->contentItem(), QString::fromUtf8(name));
    if (found && found->isVisible()) return found;
    for (auto* item : window()->findChildren<QQuickItem*>(QString::fromUtf8(name))) {
      if (item->isVisible()) return item;
    }
    return nullptr;
  }
  bool shown(const char* name) { return shownItem(name) != nullptr; }
  // A user's click in the middle of a shown, enabled control.
  void click(const char* name) {
    ASSERT_TRUE(waitUntil([&] { return shown(name) && shownItem(name)->isEnabled(); })) << name;
    QQuickItem* item = shownItem(name);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  void linkAccount() {
    account::MacAccount* account = delegate_->account();
    QCoro::Task<void> start = account->startLink();
    Q_UNUSED(start);
    ASSERT_TRUE(waitUntil([&] { return account->linkPending() && !account->busy(); }));
    ASSERT_GT(services_->approvePendingCodes(), 0);
    ASSERT_TRUE(waitUntil(
        [&] { return account->linked() && !delegate_->transfers()->wirelessRequiresPlan(); },
        std::chrono::seconds(30)));
  }

  tindrel::testing::TempDir dir_;
  std::unique_ptr<tindrel::testing::LocalServices> services_;
  std::unique_ptr<TindrelAppDelegate> delegate_;
};

// Fault: "Show my code" failed for want of a private address, and its popover kept "Preparing
// QR…" turning for good, as if the code were still coming.
TEST_F(WindowLoopbackOnly, ShowMyCodeThatCannotMakeACodeClosesItsPopoverAndSaysWhy) {
  delegate_->start();
  ASSERT_TRUE(window());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  TindrelWindow* presenter = delegate_->windowHost().presenter();
  presenter->finishWelcome();
  presenter->setReducedMotion(true);
  linkAccount();
  presenter->showTransfer(QStringLiteral("Wireless"), QStringLiteral("Send"));

  // Twice: the second try fails as the first did, rather than finding the popover stuck.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The popover opens, then closes; without an address both may happen between two looks.
    QSignalSpy opening(presenter, &TindrelWindow::showingCodeQRChanged);
    click("macShowMyCode");
    ASSERT_TRUE(waitUntil([&] { return !opening.isEmpty(); })) << "no popover, try " << attempt;
    ASSERT_TRUE(waitUntil([&] {
      return !delegate_->transfers()->busy() && !presenter->showingCodeQR() &&
             !shown("macCodePopover");
    })) << "the popover still waits for a code that cannot come, try " << attempt;
    ASSERT_TRUE(shown("macTransferNoticeText"));
    EXPECT_EQ(shownItem("macTransferNoticeText")->property("text").toString(), kNoNetwork);
    EXPECT_TRUE(delegate_->transfers()->noticeIsError());
  }
}

}  // namespace
}  // namespace tindrel::app
