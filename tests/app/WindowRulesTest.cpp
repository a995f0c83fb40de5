/*
 * Checks the window's decision functions by calling them with plain values: page names and
 * identifiers, the header title, the back button, page routing, opened links, the plan card and
 * the notice symbol. No window, engine or transfer port is created, so a failure here points at a
 * rule and not at drawing or timing. The larger rules are tables of named cases, each giving the
 * facts and the expected answer, and the loop below a table prints the failing case's name.
 * Several cases switch on more facts than their answer needs, which is how they fix the order in
 * which rules win.
 */
#include <gtest/gtest.h>

#include "app/window/MacPage.h"
#include "app/window/WindowRules.h"

namespace tindrel::app {
namespace {

using account::MacAllowance;
using account::MacAllowanceState;

TEST(MacPageTest, RawValuesIdentifiersAndSymbolsFollowThePageOrder) {
  // Listed in the order of kAllPages, because the loop pairs the two by index; moving a page means
  // moving its row here.
  const std::vector<std::pair<QString, QString>> expected{
      {"Home", "macHomeTab"},
      {"Transfer", "macTransferTab"},
      {"Activity", "macActivityTab"},
      {"Settings", "macSettingsTab"},
  };
  // Must stop the test on a mismatch: with a fifth page the loop would read expected[4], past the
  // end.
  ASSERT_EQ(kAllPages.size(), expected.size());
  for (std::size_t i = 0; i < kAllPages.size(); ++i) {
    EXPECT_EQ(rawValue(kAllPages[i]), expected[i].first);
    EXPECT_EQ(pageIdentifier(kAllPages[i]), expected[i].second);
    // Closes the round trip, from page to text above and back to the same page here.
    EXPECT_EQ(pageFromRawValue(expected[i].first), kAllPages[i]);
    EXPECT_FALSE(pageSymbol(kAllPages[i]).isEmpty());
  }
}

TEST(MacPageTest, OnlyAnExactRawValueNamesAPage) {
  // Each text is a near miss: other case, a trailing space, nothing at all, one letter too many.
  for (const char* text : {"home", "HOME", "Home ", "", "Transfers"}) {
    EXPECT_FALSE(pageFromRawValue(QString::fromUtf8(text))) << text;
  }
}

struct HeaderCase {
  const char* name;
  // Filled by position: active transfer, page, linked peer, entering a PIN, outgoing PIN prompt,
  // armed PIN. All but the page are flags, so swapping two of them still compiles and quietly
  // tests something else.
  HeaderFacts facts;
  const char* title;
};

TEST(WindowRulesTest, HeaderTitle) {
  // The order fixed here is active transfer, then page, then linked peer, then either PIN prompt,
  // then armed PIN. "entering PIN" also has the armed flag set, yet expects "Enter PIN" rather
  // than "My pairing code".
  const std::vector<HeaderCase> cases{
      {"home", {false, MacPage::home}, "Home"},
      {"activity", {false, MacPage::activity}, "Activity"},
      {"settings", {false, MacPage::settings}, "Settings"},
      {"active transfer beats every page", {true, MacPage::settings}, "Transfer"},
      {"active transfer on Transfer",
       {true, MacPage::transfer, true, true, true, true},
       "Transfer"},
      {"transfer idle", {false, MacPage::transfer}, "Connect"},
      {"linked peer beats PIN entry and armed PIN",
       {false, MacPage::transfer, true, true, true, true},
       "Connected"},
      {"entering PIN", {false, MacPage::transfer, false, true, false, true}, "Enter PIN"},
      {"outgoing PIN prompt", {false, MacPage::transfer, false, false, true, true}, "Enter PIN"},
      {"armed PIN", {false, MacPage::transfer, false, false, false, true}, "My pairing code"},
      {"PIN state off the Transfer page", {false, MacPage::home, true, true, true, true}, "Home"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headerTitle(c.facts), QString::fromUtf8(c.title)) << c.name;
  }
}

TEST(WindowRulesTest, BackButtonShowsOffHomeAndNeverOverATransfer) {
  EXPECT_FALSE(showsBackButton(MacPage::home, false));
  EXPECT_TRUE(showsBackButton(MacPage::transfer, false));
  // Settings is asked both ways, so the transfer flag alone turns the answer.
  EXPECT_TRUE(showsBackButton(MacPage::settings, false));
  EXPECT_FALSE(showsBackButton(MacPage::settings, true));
}

struct RouteCase {
  const char* name;
  // By position: active transfer, page, wireless, local-network mode, account gate closed.
  RouteFacts facts;
  RoutedView view;
};

TEST(WindowRulesTest, PageRouting) {
  // The localNetwork view needs wireless, local-network mode and an open gate together; the last
  // three rows each change one of these and fall back to transferSetup.
  const std::vector<RouteCase> cases{
      {"home", {false, MacPage::home, true, true, false}, RoutedView::home},
      {"activity", {false, MacPage::activity, true, true, false}, RoutedView::activity},
      {"settings", {false, MacPage::settings, true, true, false}, RoutedView::settings},
      {"active transfer covers the page",
       {true, MacPage::activity, true, true, false},
       RoutedView::activeTransfer},
      {"wireless, local network, allowed",
       {false, MacPage::transfer, true, true, false},
       RoutedView::localNetwork},
      {"wireless, local network, account gate closed",
       {false, MacPage::transfer, true, true, true},
       RoutedView::transferSetup},
      {"wireless with a relay",
       {false, MacPage::transfer, true, false, false},
       RoutedView::transferSetup},
      {"cable", {false, MacPage::transfer, false, true, false}, RoutedView::transferSetup},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routedView(c.facts), c.view) << c.name;
  }
}

const QString kSecret = QStringLiteral("AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3");

struct OpenedURLCase {
  const char* name;
  bool busy;
  bool active;
  QString url;
  // Empty when the link must be ignored. Otherwise the flag is true for relay and local-network
  // codes and false for cable codes, and the text is the bare code without its link.
  std::optional<OpenedLinkAction> action;
};

TEST(WindowRulesTest, OpenedURLs) {
  const QString relay = "TD1W.room_ID-0123456789." + QString(42, 'j') + "B." + kSecret;
  const QString cable = "TD1C." + kSecret;
  const QString local = "TD2L.c0a80114.8123.__________________________________________8." + kSecret;
  // Busy and active are each set alone with a well-formed link, so either one is enough to refuse
  // it.
  const std::vector<OpenedURLCase> cases{
      {"relay code by app link", false, false, "tindrel://pair#" + relay,
       OpenedLinkAction{true, relay}},
      {"cable code", false, false, "tindrel://pair#" + cable, OpenedLinkAction{false, cable}},
      {"local-network code", false, false, "tindrel://pair#" + local,
       OpenedLinkAction{true, local}},
      {"web link form", false, false, "https://harrowmead.com/tindrel/#pair=" + cable,
       OpenedLinkAction{false, cable}},
      {"busy", true, false, "tindrel://pair#" + relay, std::nullopt},
      {"transfer showing while idle", false, true, "tindrel://pair#" + cable, std::nullopt},
      {"not a pairing link", false, false, "tindrel://settings", std::nullopt},
      {"other scheme", false, false, "https://example.com/#" + cable, std::nullopt},
      {"bad code", false, false, "tindrel://pair#TD1C.short", std::nullopt},
      {"empty", false, false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openedURLAction(c.busy, c.active, c.url), c.action) << c.name;
  }
}

TEST(WindowRulesTest, LinkPromptAsksToVerifyAStoredLink) {
  EXPECT_EQ(linkPromptTitle(true), "Verify your account link");
  EXPECT_EQ(linkPromptTitle(false), "Link your account for Wi-Fi");
}

TEST(WindowRulesTest, PlanCard) {
  MacAllowance free;
  free.plan = MacAllowance::Plan::free;
  MacAllowance five = free;
  five.plan = MacAllowance::Plan::fiveGB;
  MacAllowance unlimited = free;
  unlimited.plan = MacAllowance::Plan::unlimited;
  const QString balance = QStringLiteral("1 GB left");
  // The card repeats the balance text unchanged. States other than available expect a default card
  // even though a balance is passed in.
  const std::vector<std::pair<MacAllowanceState, PlanCard>> cases{
      {MacAllowanceState::available(free), {true, "Free", balance}},
      {MacAllowanceState::available(five), {true, "5 GB per day", balance}},
      {MacAllowanceState::available(unlimited), {true, "Unlimited", balance}},
      {MacAllowanceState::loading(), {}},
      {MacAllowanceState::disabled(), {}},
      {MacAllowanceState::linkRequired(), {}},
      {MacAllowanceState::unavailable(), {}},
  };
  for (const auto& [state, card] : cases) {
    // These rows have no name, so the state's kind is printed as a number to identify the failing
    // one.
    EXPECT_EQ(planCard(state, balance), card) << int(state.kind);
  }
}

TEST(WindowRulesTest, NoticeSymbolFollowsTheErrorFlag) {
  EXPECT_EQ(noticeSymbol(true), "error_outline");
  EXPECT_EQ(noticeSymbol(false), "info_outline");
}

}  // namespace
}  // namespace tindrel::app
