#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <chrono>
#include <optional>

#include "account/allowance/MacAllowanceState.h"
#include "account/link/DeviceLinkRecords.h"

namespace tindrel::app {

// The account link card's and the allowance card's rules as plain functions of the models'
// values, the clock and the time zone, so each is checked by a table without a display.

// A date-time in the internet form: "2026-01-05T14:30:00Z" or with an offset "+01:00", with or
// without fractional seconds. Anything else (no zone, a space for "T", out-of-range fields,
// trailing text) gives none.
std::optional<QDateTime> parseInternetDateTime(const QString& text);

// The remaining share of the daily limit, bounded to 0…1; none (no bar) without both figures or
// with a limit that is not above 0.
std::optional<double> remainingFraction(std::optional<qint64> remaining,
                                        std::optional<qint64> limit);

enum class AllowanceCardKind { linkPrompt, loading, disabled, linkRequired, unavailable, available };

struct AllowanceCardView {
  AllowanceCardKind kind = AllowanceCardKind::loading;
  // "Refresh" on the Settings page, "Account and plan" elsewhere.
  QString headerButton;
  // The single line of the loading, disabled, link-required and unavailable states.
  QString message;
  bool showsTryAgain = false;
  QString planName;
  QString balance;
  std::optional<double> progress;
  QString transfers;   // empty: no row
  QString resetsAt;    // empty: no row
  bool showsStarter = false;
  bool showsRewards = false;
  QString rewardCredits;

  friend bool operator==(const AllowanceCardView&, const AllowanceCardView&) = default;
};

AllowanceCardView allowanceCardView(bool wirelessRequiresPlan,
                                    const account::MacAllowanceState& state, bool onSettings,
                                    const QTimeZone& zone, const QLocale& locale = QLocale());

// "Daily limit resets " and the instant in the abbreviated date and short time styles; empty when
// the text is no internet date-time.
QString resetText(const std::optional<QString>& resetsAt, const QTimeZone& zone,
                  const QLocale& locale = QLocale());

enum class AccountCardState { linked, pending, notLinked };

struct AccountFacts {
  bool linked = false;
  std::optional<account::DeviceLink> link;
  bool linkVerified = false;
  std::optional<account::AccountEntitlement> entitlement;
  bool busy = false;
  QString notice;
  bool credentialRemembered = true;
  account::AccountEnvironment environment = account::AccountEnvironment::production;
};

AccountCardState accountCardState(const AccountFacts& facts);

// The plan of the status line: an entitlement counts only while it has not expired at `now`.
QString entitledPlanName(const std::optional<account::AccountEntitlement>& entitlement,
                         std::chrono::system_clock::time_point now);
// "Account linked · <plan>" once verified, "Verifying account link" before.
QString accountStatusLine(const AccountFacts& facts, std::chrono::system_clock::time_point now);
// "Valid until " and the expiry's time of day in the short style.
QString validUntilText(qint64 expiresAtMs, const QTimeZone& zone, const QLocale& locale = QLocale());

}  // namespace tindrel::app
