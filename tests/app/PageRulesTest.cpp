/*
 * Checks the rules that turn transfer records, allowance states and account facts into the titles,
 * groups, flags and widths the pages show. The rules that depend on the time of day take the
 * current instant, the zone or the locale as arguments, so the tests pass in fixed ones instead of
 * reading the machine's. Small helpers build instants, records and allowances, and a test changes
 * only the fields it is about. Most boundaries are tables of cases whose neighbouring rows sit
 * just on either side of a limit.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <chrono>

#include "app/pages/ActivityRules.h"
#include "app/pages/CardRules.h"
#include "app/pages/PageRules.h"

namespace tindrel::app {
namespace {

using controller::MacTransferRecord;
using Clock = std::chrono::system_clock;

// Every date in these tests falls before the change to summer time, so Berlin is one hour ahead of
// UTC throughout. A case moved into summer would need its expected times worked out again.
const QTimeZone kBerlin("Europe/Berlin");
// The expected texts, such as "Mar 1, 2026" and "2:05 PM", are in this locale's form; another one
// would change them.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Reads `local` as wall-clock time in `zone`: "2026-03-10T12:00:00" in Berlin becomes 11:00 UTC.
Clock::time_point at(const char* local, const QTimeZone& zone = kBerlin) {
  const QDateTime when = QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate);
  // A text without an offset parses as the machine's local time, so only its date and time are
  // kept and placed in `zone`. Using `when` itself would tie the results to where the test runs.
  const QDateTime zoned(when.date(), when.time(), zone);
  return Clock::time_point(std::chrono::milliseconds(zoned.toMSecsSinceEpoch()));
}

// Builds a record with a fresh random id, so two records with the same name can still be told
// apart by `selectedRecord`. A null `name` leaves the list of names empty, which the tests of
// fallback titles rely on.
MacTransferRecord record(const char* name, const char* local, const char* direction = "Send",
                         QList<QUrl> files = {}) {
  MacTransferRecord r;
  r.id = QUuid::createUuid();
  r.date = at(local);
  r.method = QStringLiteral("Wireless");
  r.direction = QString::fromLatin1(direction);
  if (name) r.names = {QString::fromLatin1(name)};
  r.files = std::move(files);
  return r;
}

QStringList names(const QList<MacTransferRecord>& records) {
  QStringList out;
  // `value(0)` gives an empty string for a record without names, where indexing would be out of
  // range.
  for (const auto& r : records) out << r.names.value(0);
  return out;
}

// --- Activity ---

TEST(ActivityGrouping, SplitsAtLocalMidnightAndKeepsHistoryOrderWithinADay) {
  // History order (newest first as the model keeps it), but one day's records out of time order.
  const QList<MacTransferRecord> history{
      record("after-midnight", "2026-03-10T00:00:01"),
      record("before-midnight", "2026-03-09T23:59:59"),
      record("morning", "2026-03-09T08:00:00"),
      record("evening", "2026-03-09T21:00:00"),
      record("older", "2026-03-01T12:00:00"),
      record("same-day-as-first", "2026-03-10T10:00:00"),
  };
  // Six records fall on three dates. The last one joins the first group although other days stand
  // between them, and "morning" stays ahead of the later "evening", so grouping must not sort by
  // time.
  const auto days = groupByDay(history, at("2026-03-10T12:00:00"), kBerlin, kEnglish);
  ASSERT_EQ(days.size(), 3);
  EXPECT_EQ(days[0].title, "Today");
  EXPECT_EQ(names(days[0].records), (QStringList{"after-midnight", "same-day-as-first"}));
  EXPECT_EQ(days[1].title, "Yesterday");
  EXPECT_EQ(names(days[1].records), (QStringList{"before-midnight", "morning", "evening"}));
  EXPECT_EQ(days[2].title, "Mar 1, 2026");
}

TEST(ActivityGrouping, DaysFollowTheZoneNotUtc) {
  // 23:30 UTC on the 9th is already the 10th in Berlin and still the 9th in New York.
  const auto instant = Clock::time_point(std::chrono::milliseconds(
      QDateTime(QDate(2026, 3, 9), QTime(23, 30), QTimeZone::utc()).toMSecsSinceEpoch()));
  // The date given here is only a placeholder; the next line replaces it with the UTC instant.
  MacTransferRecord r = record("x", "2026-03-01T00:00:00");
  r.date = instant;
  EXPECT_EQ(localDate(instant, kBerlin), QDate(2026, 3, 10));
  EXPECT_EQ(localDate(instant, QTimeZone("America/New_York")), QDate(2026, 3, 9));
  // The record's instant also serves as the current time, so both must land on the same Berlin
  // date and give one group for today.
  const auto days = groupByDay({r}, instant, kBerlin, kEnglish);
  ASSERT_EQ(days.size(), 1);
  EXPECT_EQ(days[0].title, "Today");
}

// The title depends on calendar dates, not on hours elapsed. At midnight the 9:00 record is only
// 15 hours old and already reads "Yesterday"; it still does almost 39 hours after it was made, and
// one second later it gets its date.
TEST(ActivityGrouping, TodayAndYesterdayMoveWithTheInjectedClock) {
  const QList<MacTransferRecord> history{record("a", "2026-03-10T09:00:00")};
  struct Case {
    const char* now;
    const char* title;
  };
  for (const Case& c : {Case{"2026-03-10T23:59:59", "Today"},
                        Case{"2026-03-11T00:00:00", "Yesterday"},
                        Case{"2026-03-11T23:59:59", "Yesterday"},
                        Case{"2026-03-12T00:00:00", "Mar 10, 2026"}}) {
    const auto days = groupByDay(history, at(c.now), kBerlin, kEnglish);
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days[0].title, QString::fromLatin1(c.title)) << c.now;
  }
}

// Matching is case-sensitive: "send" is neither sent nor received, so that record, like the one
// with "Relay", shows up only when nothing is filtered out.
TEST(ActivityFilter, KeepsDirectionsByExactTextAndUnknownOnlyUnderAll) {
  const QList<MacTransferRecord> history{
      record("sent", "2026-03-10T09:00:00", "Send"),
      record("received", "2026-03-10T08:00:00", "Receive"),
      record("lower", "2026-03-10T07:00:00", "send"),
      record("future", "2026-03-10T06:00:00", "Relay"),
  };
  EXPECT_EQ(names(filterRecords(history, HistoryFilter::all)),
            (QStringList{"sent", "received", "lower", "future"}));
  EXPECT_EQ(names(filterRecords(history, HistoryFilter::sent)), QStringList{"sent"});
  EXPECT_EQ(names(filterRecords(history, HistoryFilter::received)), QStringList{"received"});
  // An unknown direction reads as received in its row, but only "Send" counts as sent.
  EXPECT_EQ(recordStatus(history[3]), "Received");
  // The symbol must agree with the status text, so the fallback to received applies to both.
  EXPECT_EQ(recordSymbol(history[3]), "call_received");
  EXPECT_EQ(recordStatus(history[0]), "Completed");
  EXPECT_EQ(recordSymbol(history[0]), "call_made");
}

// Goes through the whole list of filters, so a filter added there is checked without touching this
// test.
TEST(ActivityFilter, RawValuesRoundTripAndRejectOthers) {
  for (HistoryFilter f : kAllHistoryFilters) {
    EXPECT_EQ(historyFilterFromRawValue(rawValue(f)), f);
  }
  // The enumerator's own spelling is not its raw value, so text must come from `rawValue` to be
  // read back.
  EXPECT_FALSE(historyFilterFromRawValue(QStringLiteral("all")));
  EXPECT_FALSE(historyFilterFromRawValue(QString()));
}

// The lookup runs over whichever list it is given, so passing the filtered one drops a selection
// the filter has hidden.
TEST(ActivitySelection, OnlyARecordOfTheFilteredListIsSelected) {
  const auto sent = record("sent", "2026-03-10T09:00:00", "Send");
  const auto received = record("received", "2026-03-10T08:00:00", "Receive");
  const QList<MacTransferRecord> history{sent, received};
  EXPECT_EQ(selectedRecord(history, sent.id)->names, sent.names);
  // The id is still in the history, but the received list holds only the other record, so nothing
  // is selected.
  EXPECT_FALSE(selectedRecord(filterRecords(history, HistoryFilter::received), sent.id));
  EXPECT_FALSE(selectedRecord(history, std::nullopt));
  EXPECT_FALSE(selectedRecord(history, QUuid::createUuid()));
}

TEST(ActivityRow, TitlesAndSubtitle) {
  // Without a name the row falls back to a general title; with several, only the first is used.
  auto unnamed = record(nullptr, "2026-03-10T14:05:00");
  EXPECT_EQ(recordTitle(unnamed), "Transfer");
  auto several = record("first.jpg", "2026-03-10T14:05:00");
  several.names << QStringLiteral("second.jpg");
  EXPECT_EQ(recordTitle(several), "first.jpg");
  // The subtitle joins the record's method with its time in the given zone: 14:05 in Berlin, in
  // the locale's 12-hour form.
  EXPECT_EQ(recordSubtitle(several, kBerlin, kEnglish), QStringLiteral("Wireless · 2:05 PM"));
  // Locales whose short style carries seconds still show hours and minutes only.
  EXPECT_EQ(shortTime(QTime(14, 5, 9), QLocale::c()), "14:05");
  EXPECT_EQ(shortTime(QTime(14, 5, 9), QLocale(QLocale::German, QLocale::Germany)), "14:05");
}

// Only the ending of the file's own name counts. A folder called "a.tindrel", a file called
// "tindrel" without a dot, and a name that goes on after the ending, as in "b.tindrel.jpg", are
// all ordinary files.
TEST(ActivityRow, EncryptedPackagesInAnyLetterCase) {
  struct Case {
    const char* path;
    bool encrypted;
  };
  for (const Case& c : {Case{"/a/b.tindrel", true}, Case{"/a/B.TINDREL", true},
                        Case{"/a/b.TinDrel", true}, Case{"/a/b.tindrel.jpg", false},
                        Case{"/a/tindrel", false}, Case{"/a.tindrel/b.jpg", false},
                        Case{"/a/b.tindrelx", false}}) {
    EXPECT_EQ(isEncryptedPackage(QUrl::fromLocalFile(QString::fromLatin1(c.path))), c.encrypted)
        << c.path;
  }
}

// --- Allowance card ---

TEST(InternetDateTime, AcceptsZoneAndFractionsRejectsEverythingElse) {
  // A negative value can mark rejection because the accepted instants all lie well after 1970.
  struct Case {
    const char* text;
    qint64 msSinceEpoch;  // -1: rejected
  };
  // The accepted rows are all this instant, give or take a fraction. 15:30 at +01:00 and 09:00 at
  // -05:30 both come to 14:30 UTC, so an offset applied with the wrong sign would miss it.
  // Fractions count in milliseconds: ".5" adds 500 and ".123456789" adds 123.
  const qint64 base = QDateTime(QDate(2026, 1, 5), QTime(14, 30), QTimeZone::utc()).toMSecsSinceEpoch();
  for (const Case& c : {
           Case{"2026-01-05T14:30:00Z", base},
           Case{"2026-01-05T14:30:00.250Z", base + 250},
           Case{"2026-01-05T14:30:00.5Z", base + 500},
           Case{"2026-01-05T14:30:00.123456789Z", base + 123},
           Case{"2026-01-05T15:30:00+01:00", base},
           Case{"2026-01-05T09:00:00-05:30", base},
           Case{"2026-01-05T14:30:00", -1},          // no zone
           Case{"2026-01-05 14:30:00Z", -1},         // space for T
           Case{"2026-01-05T14:30Z", -1},            // no seconds
           Case{"2026-01-05T14:30:00.Z", -1},        // empty fraction
           Case{"2026-02-30T14:30:00Z", -1},         // no such day
           Case{"2026-01-05T24:00:00Z", -1},
           Case{"2026-01-05T14:60:00Z", -1},
           Case{"2026-01-05T14:30:00+24:00", -1},
           Case{"2026-01-05T14:30:00Zjunk", -1},
           Case{" 2026-01-05T14:30:00Z", -1},
           Case{"tomorrow", -1},
           Case{"", -1},
       }) {
    const auto parsed = parseInternetDateTime(QString::fromLatin1(c.text));
    if (c.msSinceEpoch < 0) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      // An assertion, not an expectation, because the next line dereferences the result.
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.msSinceEpoch) << c.text;
    }
  }
}

// Having nothing left and having no limit are different: 0 of 1000 gives a fraction of 0.0, while
// a missing, zero or negative limit gives no fraction at all. Out-of-range balances are held to
// the ends, so 2000 of 1000 gives 1.0 and -5 gives 0.0.
TEST(AllowanceCard, ProgressIsBoundedAndHiddenWithoutALimit) {
  struct Case {
    std::optional<qint64> remaining;
    std::optional<qint64> limit;
    std::optional<double> fraction;
  };
  for (const Case& c : {Case{500, 1000, 0.5}, Case{0, 1000, 0.0}, Case{2000, 1000, 1.0},
                        Case{-5, 1000, 0.0}, Case{500, 0, std::nullopt},
                        Case{500, -1, std::nullopt}, Case{std::nullopt, 1000, std::nullopt},
                        Case{500, std::nullopt, std::nullopt}}) {
    // Comparing the optionals directly checks presence and value at once; 0, 0.5 and 1 are exact
    // as doubles, so no tolerance is needed.
    EXPECT_EQ(remainingFraction(c.remaining, c.limit), c.fraction);
  }
}

// Amounts are in decimal units, so they read as 250 MB of 1 GB and make a quarter. Only the plan
// differs between callers, which ties any difference in the card to the plan.
account::MacAllowance allowance(account::MacAllowance::Plan plan) {
  account::MacAllowance a;
  a.plan = plan;
  a.remainingBytes = 250'000'000;
  a.limitBytes = 1'000'000'000;
  a.rewardCredits = 3;
  return a;
}

TEST(AllowanceCard, StatesByPageAndPlan) {
  using account::MacAllowanceState;
  // Fixes the zone and locale, leaving the three inputs that vary: whether a plan is required, the
  // state, and whether the card is on Settings.
  const auto view = [](bool requiresPlan, const MacAllowanceState& state, bool onSettings) {
    return allowanceCardView(requiresPlan, state, onSettings, kBerlin, kEnglish);
  };
  // The link prompt alone while wireless needs an account, whatever the state.
  EXPECT_EQ(view(true, MacAllowanceState::available(allowance(account::MacAllowance::Plan::free)),
                 false).kind,
            AllowanceCardKind::linkPrompt);
  EXPECT_EQ(view(false, MacAllowanceState::loading(), false).message, "Checking allowance…");
  EXPECT_EQ(view(false, MacAllowanceState::disabled(), false).message,
            "Tindrel couldn’t verify your transfer allowance right now.");
  EXPECT_EQ(view(false, MacAllowanceState::linkRequired(), false).message,
            "Link your account before sending wirelessly. Receiving and cable transfers are "
            "available.");
  // The same failed state is viewed on both pages. Home offers a retry in the card and uses the
  // header button for the account page; on Settings the header button refreshes, so the separate
  // retry is absent.
  const auto home = view(false, MacAllowanceState::unavailable(), false);
  EXPECT_TRUE(home.showsTryAgain);
  EXPECT_EQ(home.headerButton, "Account and plan");
  const auto settings = view(false, MacAllowanceState::unavailable(), true);
  EXPECT_FALSE(settings.showsTryAgain);
  EXPECT_EQ(settings.headerButton, "Refresh");

  const auto free = view(false, MacAllowanceState::available(allowance(account::MacAllowance::Plan::free)), false);
  EXPECT_EQ(free.planName, "Free");
  EXPECT_EQ(free.balance, "250 MB of 1 GB left");
  // 250,000,000 of 1,000,000,000 bytes is exactly 0.25.
  EXPECT_EQ(free.progress, 0.25);
  EXPECT_TRUE(free.showsRewards);
  EXPECT_EQ(free.rewardCredits, "Reward credits · 3");
  // Paid plans never show the reward rows, even with credits.
  for (auto plan : {account::MacAllowance::Plan::fiveGB, account::MacAllowance::Plan::unlimited}) {
    // The helper still puts 3 credits in these allowances, so it must be the plan that hides the
    // rows.
    EXPECT_FALSE(view(false, MacAllowanceState::available(allowance(plan)), true).showsRewards);
  }
}

// 23:30 UTC on January 5 is 00:30 on January 6 in Berlin, so both the day and the hour must come
// from the zone passed in. Text that doesn't parse, including a time without a zone, gives an
// empty string instead of a partial sentence.
TEST(AllowanceCard, ResetRowWithAndWithoutFractionsAndNotForGarbage) {
  struct Case {
    std::optional<QString> resetsAt;
    const char* text;
  };
  for (const Case& c : {Case{QStringLiteral("2026-01-05T23:30:00Z"), "Daily limit resets Jan 6, 2026 at 12:30 AM"},
                        Case{QStringLiteral("2026-01-05T23:30:00.000Z"), "Daily limit resets Jan 6, 2026 at 12:30 AM"},
                        Case{QStringLiteral("2026-01-05T23:30:00"), ""},
                        Case{QStringLiteral("next Monday"), ""},
                        Case{std::nullopt, ""}}) {
    EXPECT_EQ(resetText(c.resetsAt, kBerlin, kEnglish), QString::fromUtf8(c.text))
        << c.resetsAt.value_or(QStringLiteral("<none>")).toStdString();
  }
}

// --- Account card ---

TEST(AccountCard, StatesAndStatusLine) {
  using account::AccountEntitlement;
  const auto now = at("2026-03-10T12:00:00");
  // Expiry times are in milliseconds since the epoch, so the same instant is needed in that form
  // to place them right at the boundary.
  const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // These facts build up through the test, and each step relies on the ones before it, so the
  // order of the assignments matters.
  AccountFacts facts;
  EXPECT_EQ(accountCardState(facts), AccountCardState::notLinked);
  facts.link = account::DeviceLink{QStringLiteral("ABCD-1234"), QStringLiteral("secret"), nowMs + 600'000};
  EXPECT_EQ(accountCardState(facts), AccountCardState::pending);
  // The pending link is left in place on purpose: being linked must win over a code that is still
  // waiting.
  facts.linked = true;
  EXPECT_EQ(accountCardState(facts), AccountCardState::linked);

  EXPECT_EQ(accountStatusLine(facts, now), "Verifying account link");
  // Verified but with no entitlement yet, the account counts as free.
  facts.linkVerified = true;
  EXPECT_EQ(accountStatusLine(facts, now), "Account linked · Free");
  struct Case {
    AccountEntitlement::Plan plan;
    qint64 expiresAtMs;
    const char* line;
  };
  // An entitlement ends at its expiry instant, not after it: one millisecond ahead it still names
  // the plan, and at exactly `nowMs` it already reads as free.
  for (const Case& c : {Case{AccountEntitlement::Plan::unlimited, nowMs + 1, "Account linked · Unlimited"},
                        Case{AccountEntitlement::Plan::fiveGB, nowMs + 1, "Account linked · 5 GB per day"},
                        Case{AccountEntitlement::Plan::fiveGB, nowMs, "Account linked · Free"},
                        Case{AccountEntitlement::Plan::unlimited, nowMs - 1, "Account linked · Free"}}) {
    facts.entitlement = AccountEntitlement{c.plan, QStringLiteral("p"), c.expiresAtMs};
    EXPECT_EQ(accountStatusLine(facts, now), QString::fromUtf8(c.line));
  }
  // 600,000 ms is ten minutes, which takes noon to 12:10.
  EXPECT_EQ(validUntilText(nowMs + 600'000, kBerlin, kEnglish), "Valid until 12:10 PM");
}

// --- Home and Settings ---

TEST(HomeLayout, FirstHeroLayoutThatFits) {
  // Each limit is tried at its exact width and one below: 919 still holds the large radar and 918
  // drops to the small one; 721 holds the small one and 720 gives 0, leaving no width for a radar.
  struct Case {
    double available;
    int radar;
  };
  // Texts 430 wide: 39 padding + 430 + 20 + 430 = 919; 39 + 430 + 12 + 240 = 721.
  for (const Case& c : {Case{1010, 430}, Case{919, 430}, Case{918, 240}, Case{721, 240},
                        Case{720, 0}, Case{300, 0}}) {
    EXPECT_EQ(heroRadarWidth(c.available, 430), c.radar) << c.available;
  }
  // The wide arrangement starts at 535 inclusive, which is also the narrowest width tried for the
  // side column below.
  EXPECT_TRUE(lowerBlockWide(535));
  EXPECT_FALSE(lowerBlockWide(534));
  EXPECT_EQ(sideColumnWidth(1000), 330);
  // Widths of 580 and 535 both leave 279 beside the column, so the column takes up the shrinkage;
  // at 1000 it stays at 330 instead of growing with the room.
  EXPECT_EQ(sideColumnWidth(580), 301);
  EXPECT_EQ(sideColumnWidth(535), 256);
}

TEST(HomeRecentActivity, NewestRecordsFirstNameOrNone) {
  EXPECT_EQ(recentActivityTitle({}), "No transfers yet");
  // Only the first record is looked at. When it has no name the title reads as if there were none,
  // and the older record's "b" is not used in its place.
  EXPECT_EQ(recentActivityTitle({record(nullptr, "2026-03-10T09:00:00"), record("b", "2026-03-09T09:00:00")}),
            "No transfers yet");
  EXPECT_EQ(recentActivityTitle({record("a", "2026-03-10T09:00:00"), record("b", "2026-03-09T09:00:00")}),
            "a");
}

// Any one of the three conditions is enough to disable the switch, so each is set alone before all
// are set together.
TEST(SettingsReceiveSwitch, EnabledOnlyInLocalModeIdleAndLinked) {
  struct Case {
    bool relay, busy, requiresPlan, enabled;
  };
  for (const Case& c : {Case{false, false, false, true}, Case{true, false, false, false},
                        Case{false, true, false, false}, Case{false, false, true, false},
                        Case{true, true, true, false}}) {
    EXPECT_EQ(receiveSwitchEnabled(c.relay, c.busy, c.requiresPlan), c.enabled)
        << c.relay << c.busy << c.requiresPlan;
  }
  EXPECT_EQ(versionText(QStringLiteral("0.1.0")), "Version 0.1.0");
  // An empty version gives an empty line, not the word "Version" with nothing after it.
  EXPECT_EQ(versionText(QString()), "");
}

}  // namespace
}  // namespace tindrel::app
