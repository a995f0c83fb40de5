#include "account/allowance/ByteCountText.h"

#include <array>
#include <cmath>

namespace tindrel::account {

namespace {

struct Unit {
  const char* name;
  int decimals;
};

constexpr std::array<Unit, 6> kUnits{{
    {"KB", 0},
    {"MB", 1},
    {"GB", 2},
    {"TB", 2},
    {"PB", 2},
    {"EB", 2},
}};

QString trimmedNumber(double value, int decimals) {
  QString text = QString::number(value, 'f', decimals);
  if (text.contains(u'.')) {
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(u'.')) text.chop(1);
  }
  return text;
}

}  // namespace

QString byteCountText(qint64 bytes) {
  if (bytes == 0) return QStringLiteral("Zero KB");
  // A double holds every magnitude here well enough for two decimals, and avoids negating
  // the smallest 64-bit value.
  const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
  double magnitude = std::fabs(static_cast<double>(bytes));
  if (magnitude < 1000) {
    const auto whole = static_cast<long long>(magnitude);
    return sign + QString::number(whole) +
           (whole == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
  }
  std::size_t unit = 0;
  magnitude /= 1000;
  for (;;) {
    const double scale = std::pow(10.0, kUnits[unit].decimals);
    const double rounded = std::round(magnitude * scale) / scale;
    // 999,999 bytes rounds to 1000 KB, which reads better as 1 MB.
    if (rounded < 1000 || unit + 1 == kUnits.size()) {
      return sign + trimmedNumber(rounded, kUnits[unit].decimals) + u' ' +
             QLatin1String(kUnits[unit].name);
    }
    magnitude /= 1000;
    ++unit;
  }
}

}  // namespace tindrel::account
