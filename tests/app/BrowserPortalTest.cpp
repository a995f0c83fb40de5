#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "app/AppTestSupport.h"
#include "app/pages/BrowserOpener.h"
#include "app/pages/WebLinks.h"

namespace tindrel::app {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// A request object of the stand-in portal: counts the Close calls it gets.
class RequestStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

 public:
  int closes = 0;

 public slots:
  Q_SCRIPTABLE void Close() { ++closes; }
};

// The desktop portal's OpenURI, on a bus connection of its own as a real portal would be: records
// what it is asked and ends every request with `response`, at the time the test chooses.
class OpenURIStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

 public:
  enum class Answers { afterTheCall, beforeTheCall, atItsOwnPath, never };

  OpenURIStandIn(QDBusConnection bus, Answers answers, uint response)
      : bus_(std::move(bus)), answers_(answers), response_(response) {}

  QStringList asked;
  QStringList tokens;
  std::vector<std::unique_ptr<RequestStandIn>> requests;

  int closes() const {
    int count = 0;
    for (const auto& request : requests) count += request->closes;
    return count;
  }

 public slots:
  Q_SCRIPTABLE QDBusObjectPath OpenURI(const QString& parentWindow, const QString& uri,
                                       const QVariantMap& options, const QDBusMessage& message) {
    Q_UNUSED(parentWindow);
    asked << uri;
    const QString token = options.value(QStringLiteral("handle_token")).toString();
    tokens << token;
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path =
        answers_ == Answers::atItsOwnPath
            ? QStringLiteral("/org/freedesktop/portal/desktop/request/standin/r%1")
                  .arg(requests.size())
            : QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    requests.push_back(std::make_unique<RequestStandIn>());
    bus_.registerObject(path, requests.back().get(), QDBusConnection::ExportScriptableSlots);
    const auto respond = [bus = bus_, path, response = response_] {
      QDBusMessage signal =
          QDBusMessage::createSignal(path, kRequestInterface, QStringLiteral("Response"));
      signal << response << QVariantMap();
      bus.send(signal);
    };
    switch (answers_) {
      case Answers::beforeTheCall:
        respond();
        break;
      case Answers::afterTheCall:
      case Answers::atItsOwnPath:
        QTimer::singleShot(0, this, respond);
        break;
      case Answers::never:
        break;
    }
    return QDBusObjectPath(path);
  }

 private:
  QDBusConnection bus_;
  Answers answers_;
  uint response_;
};

// GIO's default handler in the test's place: called on a worker thread.
struct HandlerRecord {
  std::mutex mutex;
  QList<QByteArray> addresses;
  std::atomic<int> calls{0};
};

class PortalSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only on the private bus the test wrapper starts: never claim the portal's name on the
    // developer's own session.
    if (!std::getenv("TINDREL_PRIVATE_SESSION_BUS")) {
      GTEST_SKIP() << "needs the private session bus (app_portal_session_bus)";
    }
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  }
  void TearDown() override { stopPortal(); }

  // The portal's name on a connection of its own, answering as asked.
  OpenURIStandIn& startPortal(OpenURIStandIn::Answers answers, uint response) {
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    portal_ = std::make_unique<OpenURIStandIn>(bus, answers, response);
    EXPECT_TRUE(
        bus.registerObject(kPortalPath, portal_.get(), QDBusConnection::ExportScriptableSlots));
    EXPECT_TRUE(bus.registerService(kPortalService));
    return *portal_;
  }
  void stopPortal() {
    if (!portal_) return;
    QDBusConnection bus(QStringLiteral("portal"));
    bus.unregisterService(kPortalService);
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    portal_.reset();
  }

  BrowserRoutes routes(bool handlerTakesIt, std::chrono::milliseconds bound) {
    BrowserRoutes routes;
    routes.bus = QDBusConnection::sessionBus();
    routes.portalAnswerBound = bound;
    routes.defaultHandler = [record = handler_, handlerTakesIt](const QByteArray& address) {
      std::lock_guard lock(record->mutex);
      record->addresses << address;
      ++record->calls;
      return handlerTakesIt;
    };
    return routes;
  }

  std::optional<BrowserAnswer> opened(const QUrl& url, BrowserRoutes routes) {
    std::optional<BrowserAnswer> result;
    auto run = [&]() -> QCoro::Task<void> {
      result = co_await openInBrowserThrough(url, std::move(routes));
    };
    QCoro::Task<void> task = run();
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 60s));
    return result;
  }

  std::shared_ptr<HandlerRecord> handler_ = std::make_shared<HandlerRecord>();
  std::unique_ptr<OpenURIStandIn> portal_;
};

const QUrl kSignIn(QStringLiteral("https://127.0.0.1:9/api/tindrel/device/sign-in?code=QW7K2P"));

// Faults: the portal's answer to the call counted as opened, though it only made a request that
// then failed for want of a browser: nothing opened, nothing was said and GIO was never tried.
// And a chooser the user closed went on to GIO, which opened the browser all the same.
TEST_F(PortalSessionBus, OnlyTheRequestsSuccessOpensACancelStopsAndAnythingElseTriesGio) {
  using Answers = OpenURIStandIn::Answers;
  constexpr BrowserAnswer opens = BrowserAnswer::opened;
  constexpr BrowserAnswer declined = BrowserAnswer::declined;
  constexpr BrowserAnswer none = BrowserAnswer::noBrowser;
  struct Case {
    const char* desktop;
    bool portal;
    Answers answers;
    uint response;
    std::chrono::milliseconds bound;
    bool handlerTakesIt;
    BrowserAnswer answer;
    int handlerCalls;
    int closes;
  };
  const QList<Case> cases = {
      {"a portal whose browser took it", true, Answers::afterTheCall, 0, 20s, true, opens, 0, 0},
      // Missed when the answer is listened for only after the call returns.
      {"a portal that answers before its call returns", true, Answers::beforeTheCall, 0, 20s, true,
       opens, 0, 0},
      {"an older portal that names its own request", true, Answers::atItsOwnPath, 0, 20s, true,
       opens, 0, 0},
      {"a portal without a browser, then GIO's handler", true, Answers::afterTheCall, 2, 20s, true,
       opens, 1, 0},
      {"a portal without a browser, and no handler", true, Answers::afterTheCall, 2, 20s, false,
       none, 1, 0},
      {"a portal whose chooser was cancelled, beside a handler", true, Answers::afterTheCall, 1,
       20s, true, declined, 0, 0},
      {"a portal whose chooser was cancelled, and no handler", true, Answers::afterTheCall, 1, 20s,
       false, declined, 0, 0},
      {"a portal cancelled before its call returns", true, Answers::beforeTheCall, 1, 20s, true,
       declined, 0, 0},
      {"an older portal, cancelled at its own request", true, Answers::atItsOwnPath, 1, 20s, true,
       declined, 0, 0},
      {"a portal that never answers", true, Answers::never, 0, 200ms, true, opens, 1, 1},
      {"no portal, then GIO's handler", false, Answers::never, 0, 20s, true, opens, 1, 0},
      {"no portal and no handler", false, Answers::never, 0, 20s, false, none, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    handler_ = std::make_shared<HandlerRecord>();
    OpenURIStandIn* portal = c.portal ? &startPortal(c.answers, c.response) : nullptr;

    EXPECT_EQ(opened(kSignIn, routes(c.handlerTakesIt, c.bound)), c.answer);
    EXPECT_EQ(handler_->calls.load(), c.handlerCalls);
    if (c.handlerCalls > 0) {
      std::lock_guard lock(handler_->mutex);
      EXPECT_EQ(handler_->addresses.value(0), kSignIn.toEncoded());
    }
    if (portal) {
      EXPECT_EQ(portal->asked, QStringList{QString::fromUtf8(kSignIn.toEncoded())});
      ASSERT_EQ(portal->tokens.size(), 1);
      EXPECT_FALSE(portal->tokens.front().isEmpty()) << "the request is named before the call";
      EXPECT_TRUE(waitUntil([&] { return portal->closes() == c.closes; }));
    }
    stopPortal();
  }
}

// Each request is watched under a name of its own, so a late answer of one cannot end another.
TEST_F(PortalSessionBus, EveryRequestHasItsOwnHandleToken) {
  OpenURIStandIn& portal = startPortal(OpenURIStandIn::Answers::afterTheCall, 0);
  EXPECT_EQ(opened(kSignIn, routes(false, 20s)), BrowserAnswer::opened);
  EXPECT_EQ(opened(kSignIn, routes(false, 20s)), BrowserAnswer::opened);
  ASSERT_EQ(portal.tokens.size(), 2);
  EXPECT_NE(portal.tokens[0], portal.tokens[1]);
}

// The portal is looked for at each link, never once at start: a desktop whose portal starts after
// the application opens the next link through it.
TEST_F(PortalSessionBus, APortalThatAppearsAfterStartOpensTheNextLink) {
  const BrowserRoutes madeAtStart = routes(false, 20s);
  EXPECT_EQ(opened(kSignIn, madeAtStart), BrowserAnswer::noBrowser);
  EXPECT_EQ(handler_->calls.load(), 1);

  OpenURIStandIn& portal = startPortal(OpenURIStandIn::Answers::afterTheCall, 0);
  EXPECT_EQ(opened(kSignIn, madeAtStart), BrowserAnswer::opened);
  EXPECT_EQ(portal.asked, QStringList{QString::fromUtf8(kSignIn.toEncoded())});
  EXPECT_EQ(handler_->calls.load(), 1) << "GIO was tried though the portal opened the link";
}

// What the user sees when the portal has no browser and GIO none either.
TEST_F(PortalSessionBus, APortalWithoutABrowserLeavesTheNoBrowserLine) {
  startPortal(OpenURIStandIn::Answers::afterTheCall, 2);
  const QUrl product(QStringLiteral("https://tindrel.test/tindrel/"));
  const QUrl privacy(QStringLiteral("https://tindrel.test/tindrel/privacy/"));
  const BrowserRoutes noHandler = routes(false, 20s);
  WebLinks links(product, privacy, nullptr,
                 [noHandler](QUrl url) { return openInBrowserThrough(url, noHandler); });
  links.open(QStringLiteral("macPrivacyLink"));
  ASSERT_TRUE(waitUntil([&] { return !links.failedPlace().isEmpty(); }, 60s));
  EXPECT_EQ(links.failedPlace(), "macPrivacyLink");
  EXPECT_EQ(links.failure(), WebLinks::noBrowserText(WebLinks::Page::privacy, privacy));
  EXPECT_EQ(portal_->asked, QStringList{privacy.toString(QUrl::FullyEncoded)});
}

// The user closed the portal's chooser: no browser opens behind their back and no line says
// that none could.
TEST_F(PortalSessionBus, AChooserTheUserClosedOpensNothingAndSaysNothing) {
  startPortal(OpenURIStandIn::Answers::afterTheCall, 1);
  const QUrl product(QStringLiteral("https://tindrel.test/tindrel/"));
  const QUrl privacy(QStringLiteral("https://tindrel.test/tindrel/privacy/"));
  const BrowserRoutes withHandler = routes(true, 20s);
  int answered = 0;
  WebLinks links(product, privacy, nullptr, [&](QUrl url) -> QCoro::Task<BrowserAnswer> {
    const BrowserAnswer answer = co_await openInBrowserThrough(url, withHandler);
    ++answered;
    co_return answer;
  });
  links.open(QStringLiteral("macGetTindrelLink"));
  ASSERT_TRUE(waitUntil([&] { return answered == 1; }, 60s));
  EXPECT_EQ(portal_->asked, QStringList{product.toString(QUrl::FullyEncoded)});
  EXPECT_EQ(handler_->calls.load(), 0) << "a browser opened after the user cancelled";
  EXPECT_TRUE(links.failedPlace().isEmpty());
  EXPECT_TRUE(links.failure().isEmpty());
}

}  // namespace
}  // namespace tindrel::app

#include "BrowserPortalTest.moc"
