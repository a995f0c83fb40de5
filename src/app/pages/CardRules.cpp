/*
 * Turns account and allowance values into the texts and flags two cards show, taking time zone,
 * locale and current time as arguments. For the allowance card, `allowanceCardView` settles on one
 * kind and fills in the figures only when an allowance is present, getting the bar from
 * `remainingFraction` and the reset line from `resetText`, which relies on
 * `parseInternetDateTime`. For the account card, `accountCardState` picks the form, and
 * `accountStatusLine` takes its plan from `entitledPlanName`. Input that can't be used yields none
 * or an empty string rather than an error.
 */
#include "app/pages/CardRules.h"

#include <QRegularExpression>
#include <algorithm>

#include "app/window/WindowRules.h"
#include "app/pages/ActivityRules.h"

namespace tindrel::app {

namespace {

// The date pattern and " at " are fixed, so the locale affects only the month's name and what
// `shortTime` makes of the time.
QString abbreviatedDateTime(const QDateTime& when, const QLocale& locale) {
  return locale.toString(when.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") +
         shortTime(when.time(), locale);
}

QDateTime fromMs(qint64 ms, const QTimeZone& zone) {
  return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

}  // namespace

std::optional<QDateTime> parseInternetDateTime(const QString& text) {
  // Groups 1 to 6 are the date and time fields, 7 the fraction's digits, 8 the "Z", and 9 to 11
  // the offset's sign, hours and minutes.
  static const QRegularExpression form(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
  const QRegularExpressionMatch match = form.match(text);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  const auto number = [&](int group) { return match.captured(group).toInt(); };
  const QDate date(number(1), number(2), number(3));
  int milliseconds = 0;
  if (match.hasCaptured(7)) {
    // Padding and then cutting to three digits scales any fraction length to milliseconds: "5"
    // becomes 500, "12" becomes 120, and "123456789" is truncated to 123.
    milliseconds = (match.captured(7) + QStringLiteral("00")).left(3).toInt();
  }
  // Hour 24 and a leap second's 60 are refused, although the pattern lets them through.
  if (number(4) > 23 || number(5) > 59 || number(6) > 59) {
    return std::nullopt;
  }
  const QTime time(number(4), number(5), number(6), milliseconds);
  if (!date.isValid() || !time.isValid()) {
    return std::nullopt;
  }
  int offsetSeconds = 0;
  // With "Z" the offset stays 0; without it the pattern guarantees that groups 9 to 11 were
  // captured.
  if (!match.hasCaptured(8)) {
    const int hours = number(10);
    const int minutes = number(11);
    if (hours > 23 || minutes > 59) {
      return std::nullopt;
    }
    const int sign = match.captured(9) == QLatin1String("-") ? -1 : 1;
    // "-05:30" gives (18000 + 1800) * -1 = -19800 seconds.
    offsetSeconds = (hours * 3600 + minutes * 60) * sign;
  }
  QDateTime when(date, time, QTimeZone(offsetSeconds));
  // An offset such as "+23:00" passes the check above but is beyond what `QTimeZone` accepts,
  // which leaves the date-time invalid.
  if (!when.isValid()) {
    return std::nullopt;
  }
  return when.toUTC();
}

std::optional<double> remainingFraction(std::optional<qint64> remaining,
                                        std::optional<qint64> limit) {
  // Testing the limit here also keeps the division below from dividing by zero.
  if (!remaining || !limit || *limit <= 0) {
    return std::nullopt;
  }
  // A remainder above the limit gives 1.0 and a negative one 0.0, so the bar stays within its
  // track.
  return std::clamp(double(*remaining) / double(*limit), 0.0, 1.0);
}

QString resetText(const std::optional<QString>& resetsAt, const QTimeZone& zone,
                  const QLocale& locale) {
  if (!resetsAt) {
    return {};
  }
  const auto when = parseInternetDateTime(*resetsAt);
  if (!when) {
    return {};
  }
  // Converting first can move the day: "2026-01-05T23:30:00Z" in a zone one hour ahead of UTC
  // shows Jan 6, 2026.
  return QStringLiteral("Daily limit resets ") + abbreviatedDateTime(when->toTimeZone(zone), locale);
}

AllowanceCardView allowanceCardView(bool wirelessRequiresPlan,
                                    const account::MacAllowanceState& state, bool onSettings,
                                    const QTimeZone& zone, const QLocale& locale) {
  using Kind = account::MacAllowanceState::Kind;
  AllowanceCardView view;
  // Set before the first return, so each kind of card carries its header button.
  view.headerButton = onSettings ? QStringLiteral("Refresh") : QStringLiteral("Account and plan");
  // This outranks the state: even an available allowance shows the link prompt while a plan is
  // required.
  if (wirelessRequiresPlan) {
    view.kind = AllowanceCardKind::linkPrompt;
    return view;
  }
  switch (state.kind) {
    case Kind::loading:
      view.kind = AllowanceCardKind::loading;
      view.message = QStringLiteral("Checking allowance…");
      return view;
    case Kind::disabled:
      view.kind = AllowanceCardKind::disabled;
      view.message = QStringLiteral("Tindrel couldn’t verify your transfer allowance right now.");
      return view;
    case Kind::linkRequired:
      view.kind = AllowanceCardKind::linkRequired;
      view.message = QStringLiteral(
          "Link your account before sending wirelessly. Receiving and cable transfers are "
          "available.");
      return view;
    case Kind::unavailable:
      view.kind = AllowanceCardKind::unavailable;
      view.message =
          QStringLiteral("Couldn’t check wireless allowance. Refresh or transfer with a cable.");
      // On Settings the header button already reads "Refresh", so the extra button appears only
      // elsewhere.
      view.showsTryAgain = !onSettings;
      return view;
    case Kind::available:
      break;
  }
  // The available kind doesn't by itself prove that figures are there; without them the card keeps
  // showing the loading line, and the dereference below relies on this check.
  if (!state.allowance) {
    view.kind = AllowanceCardKind::loading;
    view.message = QStringLiteral("Checking allowance…");
    return view;
  }
  const account::MacAllowance& allowance = *state.allowance;
  view.kind = AllowanceCardKind::available;
  view.planName = planName(allowance.plan);
  view.balance = allowance.balanceText();
  view.progress = remainingFraction(allowance.remainingBytes, allowance.limitBytes);
  view.transfers = allowance.transfersText().value_or(QString());
  view.resetsAt = resetText(allowance.resetsAt, zone, locale);
  view.showsStarter = allowance.starterAvailable;
  view.showsRewards = allowance.plan == account::MacAllowance::Plan::free;
  view.rewardCredits = QStringLiteral("Reward credits · ") + QString::number(allowance.rewardCredits);
  return view;
}

AccountCardState accountCardState(const AccountFacts& facts) {
  // `linked` wins over a `link` that is also present; a `link` alone means pending.
  if (facts.linked) {
    return AccountCardState::linked;
  }
  return facts.link ? AccountCardState::pending : AccountCardState::notLinked;
}

QString entitledPlanName(const std::optional<account::AccountEntitlement>& entitlement,
                         std::chrono::system_clock::time_point now) {
  const double nowMs =
      double(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  // The comparison is strict, so an entitlement expiring at exactly `now` already counts as Free.
  if (!entitlement || !(double(entitlement->expiresAtMs) > nowMs)) {
    return QStringLiteral("Free");
  }
  return entitlement->plan == account::AccountEntitlement::Plan::unlimited
             ? QStringLiteral("Unlimited")
             : QStringLiteral("5 GB per day");
}

QString accountStatusLine(const AccountFacts& facts, std::chrono::system_clock::time_point now) {
  // Until the link is verified the plan is withheld, even if an entitlement is present.
  if (!facts.linkVerified) {
    return QStringLiteral("Verifying account link");
  }
  return QStringLiteral("Account linked · ") + entitledPlanName(facts.entitlement, now);
}

QString validUntilText(qint64 expiresAtMs, const QTimeZone& zone, const QLocale& locale) {
  // `zone` decides the hour shown: an expiry of 0 ms reads as one o'clock at night in a zone one
  // hour ahead of UTC.
  return QStringLiteral("Valid until ") +
         shortTime(fromMs(expiresAtMs, zone).time(), locale);
}

}  // namespace tindrel::app
