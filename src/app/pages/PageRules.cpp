/*
 * Computes layout widths, texts and the receive switch's availability for pages, purely from the
 * arguments.
 */
#include "app/pages/PageRules.h"

#include <algorithm>

namespace tindrel::app {

namespace {

// The hero card's padding: 13 on every edge and 13 more on the leading one.
constexpr double kHeroPadding = 13 + 13 + 13;
constexpr double kActivityMinimum = 265;
constexpr double kColumnSpacing = 14;
constexpr double kSideMinimum = 256;
constexpr double kSideIdeal = 330;
constexpr double kSideMaximum = 390;

}  // namespace

int heroRadarWidth(double available, double textsWidth) {
  // With texts 300 wide, the large radar needs 39 + 300 + 20 + 430 = 789; the small one, with its
  // tighter gap of 12, needs 591.
  if (kHeroPadding + textsWidth + 20 + 430 <= available) {
    return 430;
  }
  if (kHeroPadding + textsWidth + 12 + 240 <= available) {
    return 240;
  }
  return 0;
}

bool lowerBlockWide(double available) {
  // The threshold is 265 + 14 + 256 = 535.
  return kActivityMinimum + kColumnSpacing + kSideMinimum <= available;
}

double sideColumnWidth(double available) {
  const double room = available - kColumnSpacing - kActivityMinimum;
  // At 600 the room is 321 and is used whole; at 700 it is 421, so the ideal 330 applies. Below
  // 535 the result stays at 256, so check `lowerBlockWide` first.
  return std::clamp(std::min(kSideIdeal, room), kSideMinimum, kSideMaximum);
}

QString recentActivityTitle(const QList<controller::MacTransferRecord>& records) {
  // Both checks guard the `first()` calls, which need a non-empty list.
  if (records.isEmpty() || records.first().names.isEmpty()) {
    return QStringLiteral("No transfers yet");
  }
  return records.first().names.first();
}

QString historyLoadingText() { return QStringLiteral("Loading history…"); }

bool receiveSwitchEnabled(bool relayConfigured, bool busy, bool wirelessRequiresPlan) {
  return !relayConfigured && !busy && !wirelessRequiresPlan;
}

QString versionText(const QString& version) {
  return version.isEmpty() ? QString() : QStringLiteral("Version ") + version;
}

}  // namespace tindrel::app
