/*
 * Tests the account card, and briefly the allowance card, on a real MacAccount that talks to the
 * service double, with an in-memory keychain and a manual clock. Tests act through the card, wait
 * for its state to settle and then read what it shows. Approval, entitlements and ended links are
 * set on the double and reach the card at its next refreshPlan, while the passing of time reaches
 * it through tick. Opening a browser is replaced by a callback that records the address and
 * returns a chosen answer.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QSettings>
#include <chrono>
#include <functional>
#include <memory>

#include "account/allowance/AccountFolder.h"
#include "account/double/AccountServiceDouble.h"
#include "account/link/DeviceSecretKeychain.h"
#include "account/link/MacAccount.h"
#include "app/AppTestSupport.h"
#include "app/ports/PlainTransferPort.h"
#include "app/pages/AccountCardPresenter.h"
#include "app/pages/ActivityRules.h"
#include "app/pages/AllowanceCardPresenter.h"
#include "support/InMemoryKeychain.h"
#include "support/ManualClock.h"

namespace tindrel::app {
namespace {

using namespace std::chrono_literals;
using testing::AccountServiceDouble;
using testing::waitUntil;

// Where the manual clock starts. Entitlement expiries and the step in expire() are worked out from
// it.
constexpr qint64 kNowMs = 1'900'000'000'000;

// The card on the real account model, which talks to the account-service double on loopback.
class AccountCardOnService : public ::testing::Test {
 protected:
  AccountCardOnService() {
    // Settings and the account folder are emptied before MacAccount is built, so it can't pick up
    // what an earlier test in this process left there.
    QSettings().clear();
    QDir(account::accountFolder()).removeRecursively();
    account_ = std::make_unique<account::MacAccount>(
        account::MacDeviceAccountAPI(
            account::AccountEnvironment::production,
            QUrl(QString::fromStdString(service_.deviceLinkBase())),
            {service_.client(), &clock_, [] { return QStringLiteral("Lab"); }}),
        keychain_, clock_);
    // Lets the work the account begins on construction finish, so the card starts from a settled
    // account.
    EXPECT_TRUE(waitUntil([&] { return !account_->busy(); }));
    card_ = std::make_unique<AccountCardPresenter>(account_.get(), clock_, nullptr,
                                                   [this](QUrl url) -> QCoro::Task<BrowserAnswer> {
                                                     // The address is recorded before the answer is
                                                     // given, and browserAnswer_ is read at that moment,
                                                     // so a test must set it before calling
                                                     // openSignInPage.
                                                     opened_ << url;
                                                     co_return browserAnswer_;
                                                   });
    // A fixed zone keeps the displayed expiry time independent of the machine's own zone.
    card_->setTimeZone(QTimeZone::utc());
  }

  // Brings a fresh card to the linked state. Approval changes the double alone, so refreshPlan is
  // what lets the card learn of it. A failed ASSERT here returns from this helper but not from the
  // calling test, which carries on.
  void linkAndApprove() {
    card_->startLink();
    ASSERT_TRUE(waitUntil([&] { return card_->stateName() == "pending" && !card_->busy(); }));
    ASSERT_TRUE(service_.approve(card_->code().toStdString()));
    card_->refreshPlan();
    ASSERT_TRUE(waitUntil([&] { return card_->stateName() == "linked" && !card_->busy(); }));
  }

  // The order of these members matters. Destruction runs in reverse, so card_ goes before the
  // account it points to, and account_ goes before the keychain, service and clock it was built
  // with.
  testing::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs))};
  AccountServiceDouble service_{clock_};
  std::shared_ptr<testing::InMemoryKeychain> keychain_ = std::make_shared<testing::InMemoryKeychain>();
  std::unique_ptr<account::MacAccount> account_;
  std::unique_ptr<AccountCardPresenter> card_;
  QList<QUrl> opened_;
  BrowserAnswer browserAnswer_ = BrowserAnswer::opened;
};

TEST_F(AccountCardOnService, LinksThroughPendingAndApprovedToLinkedThenUnlinks) {
  EXPECT_EQ(card_->stateName(), "notLinked");
  EXPECT_FALSE(card_->sandbox());

  card_->startLink();
  ASSERT_TRUE(waitUntil([&] { return card_->stateName() == "pending" && !card_->busy(); }));
  EXPECT_FALSE(card_->code().isEmpty());
  // The double's codes last ten minutes; the card shows the time of day in the set zone.
  const QString expiry = shortTime(
      QDateTime::fromMSecsSinceEpoch(account_->link()->expiresAtMs, QTimeZone::utc()).time());
  EXPECT_EQ(card_->validUntil(), "Valid until " + expiry);

  // Not yet approved: a check leaves the code pending.
  card_->refreshPlan();
  // The state is already "pending", so waiting for that would pass at once. The request count
  // proves that a check really reached the service.
  ASSERT_TRUE(waitUntil([&] { return service_.count("/api/tindrel/device/status") >= 1 && !card_->busy(); }));
  EXPECT_EQ(card_->stateName(), "pending");

  ASSERT_TRUE(service_.approve(card_->code().toStdString()));
  service_.setEntitlement(AccountServiceDouble::Entitlement{"unlimited", "p", kNowMs + 5'000});
  card_->refreshPlan();
  ASSERT_TRUE(waitUntil([&] { return card_->stateName() == "linked" && !card_->busy(); }));
  EXPECT_EQ(card_->statusLine(), "Account linked · Unlimited");
  EXPECT_FALSE(card_->sessionOnly());

  // The entitlement runs out on the clock alone: the next tick shows Free, with no request.
  const auto checks = service_.count("/api/tindrel/device/status");
  // Five seconds brings the clock exactly to the entitlement's end at kNowMs + 5'000, so an end
  // equal to the present already counts as over.
  clock_.advance(5s);
  card_->tick();
  EXPECT_EQ(card_->statusLine(), "Account linked · Free");
  EXPECT_EQ(service_.count("/api/tindrel/device/status"), checks);

  // Read before unlinking, so the double can be asked afterwards about the very same secret.
  const auto secret = keychain_->read(account::DeviceSecretKeychain::kService, "Production");
  ASSERT_TRUE(secret);
  EXPECT_TRUE(service_.knowsLink(*secret));
  card_->unlink();
  ASSERT_TRUE(waitUntil([&] { return card_->stateName() == "notLinked" && !card_->busy(); }));
  // An unlink the user asked for leaves no notice, unlike a link ended by the service.
  EXPECT_TRUE(card_->notice().isEmpty());
  EXPECT_FALSE(service_.knowsLink(*secret));
}

TEST_F(AccountCardOnService, AnEndedLinkShowsItsNotice) {
  linkAndApprove();
  ASSERT_TRUE(account_->linkVerified());
  // The user removed this device elsewhere: the service no longer knows its secret.
  const auto secret = keychain_->read(account::DeviceSecretKeychain::kService, "Production");
  ASSERT_TRUE(secret);
  // This changes the service side alone; the account still believes it is linked until refreshPlan
  // asks.
  service_.endLink(*secret);
  card_->refreshPlan();
  ASSERT_TRUE(waitUntil([&] { return card_->stateName() == "notLinked" && !card_->busy(); }));
  EXPECT_EQ(card_->notice(), "This link ended. Generate a new code to link again.");
}

TEST_F(AccountCardOnService, SignInRequestsACodeAndOpensItsPage) {
  // No link exists yet, so this one call has to obtain a code first and then open the page made
  // from it.
  card_->openSignInPage();
  ASSERT_TRUE(waitUntil([&] { return !opened_.isEmpty(); }));
  EXPECT_EQ(card_->stateName(), "pending");
  // toString may decode percent escapes, so the code is accepted in either form.
  EXPECT_TRUE(opened_.first().toString().contains(QUrl::toPercentEncoding(card_->code())) ||
              opened_.first().toString().contains(card_->code()));
}

TEST_F(AccountCardOnService, ABrowserThatDoesNotOpenIsToldInTheCard) {
  browserAnswer_ = BrowserAnswer::noBrowser;
  card_->openSignInPage();
  ASSERT_TRUE(waitUntil([&] { return !card_->browserNotice().isEmpty(); }));
  EXPECT_EQ(card_->browserNotice(), AccountCardPresenter::kNoBrowser);
  // A failed browser doesn't cancel the code, which can still be approved another way.
  EXPECT_EQ(card_->stateName(), "pending");
  // The next try starts afresh.
  browserAnswer_ = BrowserAnswer::opened;
  // The old notice must be gone by the time this call returns; there is no wait before the check.
  card_->openSignInPage();
  EXPECT_TRUE(card_->browserNotice().isEmpty());
}

// The user closed the desktop's browser chooser: that was their choice, not a missing browser.
TEST_F(AccountCardOnService, ASignInPageTheUserDeclinedSaysNothing) {
  browserAnswer_ = BrowserAnswer::declined;
  card_->openSignInPage();
  // The opener answers at once, so the card has taken its answer when the page was asked for.
  ASSERT_TRUE(waitUntil([&] { return !opened_.isEmpty(); }));
  EXPECT_TRUE(card_->browserNotice().isEmpty());
  EXPECT_EQ(card_->stateName(), "pending");
}

// Fault: "No browser could open the sign-in page…" stayed under "Account linked" after the code
// it was about had ended.
class BrowserNoticeOfAnEndedCode;
// One way for a code to end. The callback takes the fixture by reference, hence the forward
// declaration above, while the fixture in turn needs this type as its parameter.
struct CodeEnding {
  const char* name;
  std::function<void(BrowserNoticeOfAnEndedCode&)> end;
};

// The methods are public because the lambdas in the instantiation below call them from outside the
// class.
class BrowserNoticeOfAnEndedCode : public AccountCardOnService,
                                   public ::testing::WithParamInterface<CodeEnding> {
 public:
  // linkAndApprove would start a new link, but here the code that the notice is about must be the
  // one approved.
  void approveAndCheck() {
    ASSERT_TRUE(service_.approve(card_->code().toStdString()));
    card_->refreshPlan();
    ASSERT_TRUE(waitUntil([&] { return card_->stateName() == "linked" && !card_->busy(); }));
  }
  // The test has already moved the clock on by one second, so this step ends one second past
  // expiry: for a ten-minute code, 601 seconds after the start.
  void expire() {
    clock_.advance(std::chrono::milliseconds(account_->link()->expiresAtMs - kNowMs));
    card_->tick();
  }
  // Unlinking also drops a code that is still pending. The final check makes sure a different code
  // replaced it, since otherwise the notice could still apply.
  void cancelAndStartAgain() {
    const QString first = card_->code();
    card_->unlink();
    ASSERT_TRUE(waitUntil([&] { return card_->stateName() == "notLinked" && !card_->busy(); }));
    card_->startLink();
    ASSERT_TRUE(waitUntil([&] { return card_->stateName() == "pending" && !card_->busy(); }));
    ASSERT_NE(card_->code(), first);
  }
};

TEST_P(BrowserNoticeOfAnEndedCode, GoesWithTheCode) {
  browserAnswer_ = BrowserAnswer::noBrowser;
  card_->openSignInPage();
  ASSERT_TRUE(waitUntil([&] { return !card_->browserNotice().isEmpty(); }));
  // While its code is still pending and valid, the line stays.
  clock_.advance(1s);
  card_->tick();
  EXPECT_EQ(card_->browserNotice(), AccountCardPresenter::kNoBrowser);

  // The endings that need the service wait for it themselves, and expiry takes effect within tick,
  // so the notice can be checked straight away.
  GetParam().end(*this);
  EXPECT_TRUE(card_->browserNotice().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, BrowserNoticeOfAnEndedCode,
    ::testing::Values(
        CodeEnding{"Linked", [](BrowserNoticeOfAnEndedCode& t) { t.approveAndCheck(); }},
        CodeEnding{"Expired", [](BrowserNoticeOfAnEndedCode& t) { t.expire(); }},
        CodeEnding{"Replaced", [](BrowserNoticeOfAnEndedCode& t) { t.cancelAndStartAgain(); }}),
    [](const ::testing::TestParamInfo<CodeEnding>& info) { return std::string(info.param.name); });

TEST_F(AccountCardOnService, CopyCodeLeavesOnlyTheCodeOnTheClipboard) {
  // The clipboard is seeded with both text and HTML, so a copy that replaced the text alone would
  // leave the old HTML behind and fail. The clipboard takes ownership of this object, so it isn't
  // deleted here.
  auto* before = new QMimeData;
  before->setText(QStringLiteral("old"));
  before->setHtml(QStringLiteral("<b>old</b>"));
  QGuiApplication::clipboard()->setMimeData(before);
  card_->startLink();
  ASSERT_TRUE(waitUntil([&] { return card_->stateName() == "pending" && !card_->busy(); }));
  card_->copyCode();
  const QMimeData* now = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->text(), card_->code());
  EXPECT_FALSE(now->hasHtml());
}

TEST_F(AccountCardOnService, AllowanceCardFollowsTheStoreAfterLinking) {
  PlainTransferPort port;
  // Changes one value in a copy and sets the whole set back, so the port's other values stay as
  // they were.
  PlainTransferPort::Values values = port.values();
  values.wirelessRequiresPlan = false;
  port.setValues(values);
  bool showedSettings = false;
  // Declared after the port and the flag it refers to, so it is destroyed before them.
  AllowanceCardPresenter allowance(&port, account_.get(), [&] { showedSettings = true; });
  linkAndApprove();
  allowance.refresh();
  ASSERT_TRUE(waitUntil([&] { return allowance.kind() == "available"; }));
  EXPECT_EQ(allowance.planName(), "Free");
  EXPECT_TRUE(allowance.showsProgress());
  // In the "available" state the header action must call the settings callback before it returns,
  // as the flag is read at once.
  allowance.headerAction();
  EXPECT_TRUE(showedSettings);
}

}  // namespace
}  // namespace tindrel::app
