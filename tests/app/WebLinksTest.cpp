/*
 * Checks how WebLinks turns a pressed link's identifier into a page to open, and when it reports a
 * failure beside that link. Each test passes in a coroutine that plays the browser, recording the
 * calls and returning a chosen BrowserAnswer, so no real browser is needed. A press goes through
 * open() to that coroutine, and its answer shows in failedPlace() and failure(), which stay empty
 * unless no browser took the page. One test holds the answers back to settle two presses in
 * reverse order.
 */
#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QList>
#include <QUrl>
#include <memory>
#include <utility>

#include "app/AppTestSupport.h"
#include "app/pages/WebLinks.h"

namespace tindrel::app {
namespace {

using testing::waitUntil;

const QUrl kProduct(QStringLiteral("https://tindrel.test/tindrel/"));
const QUrl kPrivacy(QStringLiteral("https://tindrel.test/tindrel/privacy/"));

// Fault: with no browser, "Get Tindrel" and "Help and privacy" did nothing the user could see.
TEST(WebLinksTest, EachLinkOpensItsPageAndSaysBesideItselfWhenNoBrowserTookIt) {
  struct Case {
    const char* place;
    QUrl opens;
    QString said;
  };
  const QString product =
      QStringLiteral("No browser could open the Tindrel web page. Visit "
                     "https://tindrel.test/tindrel/ on another device instead.");
  const QList<Case> cases = {
      {"macGetTindrelLink", kProduct, product},
      {"macProductWebPage", kProduct, product},
      {"macWelcomeGetTindrel", kProduct, product},
      {"macPrivacyLink", kPrivacy,
       QStringLiteral("No browser could open the help and privacy page. Visit "
                      "https://tindrel.test/tindrel/privacy/ on another device instead.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    // Only a page no browser took is told; one the user declined in the chooser is not.
    for (const BrowserAnswer answer :
         {BrowserAnswer::opened, BrowserAnswer::declined, BrowserAnswer::noBrowser}) {
      SCOPED_TRACE(static_cast<int>(answer));
      const bool told = answer == BrowserAnswer::noBrowser;
      // Fresh for each answer, as is the WebLinks below, so a line left by one round cannot
      // satisfy the next.
      QList<QUrl> opened;
      WebLinks links(kProduct, kPrivacy, nullptr, [&](QUrl url) -> QCoro::Task<BrowserAnswer> {
        opened << url;
        co_return answer;
      });
      links.open(QString::fromLatin1(c.place));
      ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
      // Comparing the whole list also catches a second opening of the same page.
      EXPECT_EQ(opened, QList<QUrl>{c.opens});
      EXPECT_EQ(links.failedPlace(), told ? QString::fromLatin1(c.place) : QString());
      EXPECT_EQ(links.failure(), told ? c.said : QString());
    }
  }
}

TEST(WebLinksTest, TheNextPressClearsTheLineAndAnUnknownPlaceOpensNothing) {
  bool browserTakesIt = false;
  int opened = 0;
  WebLinks links(kProduct, kPrivacy, nullptr, [&](QUrl) -> QCoro::Task<BrowserAnswer> {
    ++opened;
    co_return browserTakesIt ? BrowserAnswer::opened : BrowserAnswer::noBrowser;
  });
  links.open(QStringLiteral("macPrivacyLink"));
  ASSERT_EQ(links.failedPlace(), "macPrivacyLink");
  // An unknown place is ignored entirely: the count stays at 1 and the privacy link's line
  // remains. Only the next known press, which the browser takes, clears it.
  links.open(QStringLiteral("macSomethingElse"));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(links.failedPlace(), "macPrivacyLink");
  browserTakesIt = true;
  links.open(QStringLiteral("macGetTindrelLink"));
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(links.failedPlace().isEmpty());
  EXPECT_TRUE(links.failure().isEmpty());
}

// An answer that comes after a newer press must not put its line under the wrong link.
TEST(WebLinksTest, ALateAnswerOfAnEarlierPressSaysNothing) {
  // One unfinished promise per press, in press order, so the test decides when each answer
  // arrives.
  QList<std::shared_ptr<QPromise<bool>>> answers;
  int answered = 0;
  WebLinks links(kProduct, kPrivacy, nullptr, [&](QUrl) -> QCoro::Task<BrowserAnswer> {
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    answers << answer;
    QFuture<bool> future = answer->future();
    const bool opened = co_await future;
    ++answered;
    co_return opened ? BrowserAnswer::opened : BrowserAnswer::noBrowser;
  });
  links.open(QStringLiteral("macPrivacyLink"));
  links.open(QStringLiteral("macGetTindrelLink"));
  ASSERT_EQ(answers.size(), 2);
  // The newer press (index 1) succeeds first, then the older one (index 0) reports no browser. If
  // that late answer were accepted, failedPlace() would name macPrivacyLink.
  for (const auto& [index, opened] : {std::pair{1, true}, std::pair{0, false}}) {
    answers[index]->addResult(opened);
    answers[index]->finish();
  }
  // Both coroutines must have resumed before the checks, or the empty strings would prove nothing
  // about the late answer.
  ASSERT_TRUE(waitUntil([&] { return answered == 2; }));
  EXPECT_TRUE(links.failedPlace().isEmpty());
  EXPECT_TRUE(links.failure().isEmpty());
}

}  // namespace
}  // namespace tindrel::app
