#include "account/link/DeviceName.h"

#include <QChar>
#include <QFile>
#include <QList>
#include <QStringView>
#include <QSysInfo>

namespace tindrel::account {
namespace {

constexpr qsizetype kMaximumScalars = 64;

// Invisible, unassigned or line-breaking characters would show as boxes or break the layout of
// the phone app's device list; the ordinary space is the one separator kept.
bool dropped(char32_t scalar) {
  switch (QChar::category(scalar)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    case QChar::Separator_Space:
      return scalar != U' ';
    default:
      return false;
  }
}

}  // namespace

QString deviceNameFrom(const QString& computerName) {
  QList<char32_t> kept;
  // toUcs4 turns a lone surrogate into U+FFFD, which would survive the filter; walk the code
  // units instead so that it counts as the surrogate it is.
  for (qsizetype i = 0; i < computerName.size() && kept.size() < kMaximumScalars; ++i) {
    const QChar unit = computerName.at(i);
    char32_t scalar = unit.unicode();
    if (unit.isHighSurrogate() && i + 1 < computerName.size() &&
        computerName.at(i + 1).isLowSurrogate()) {
      scalar = QChar::surrogateToUcs4(unit, computerName.at(i + 1));
      ++i;
    }
    if (!dropped(scalar)) kept.append(scalar);
  }
  const QString name = QString::fromUcs4(kept.constData(), kept.size()).trimmed();
  return name.isEmpty() ? QStringLiteral("Mac") : name;
}

QString prettyHostName(const QByteArray& machineInfo) {
  static const QByteArray kKey = "PRETTY_HOSTNAME=";
  for (const QByteArray& rawLine : machineInfo.split('\n')) {
    const QByteArray line = rawLine.trimmed();
    if (!line.startsWith(kKey)) continue;
    QByteArray value = line.mid(kKey.size());
    // The file follows shell quoting: a value may be wrapped in single or double quotes, and a
    // backslash escapes the next character inside double quotes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      const bool doubleQuoted = value.front() == '"';
      value = value.mid(1, value.size() - 2);
      if (doubleQuoted) {
        QByteArray unescaped;
        for (qsizetype i = 0; i < value.size(); ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          unescaped.append(value[i]);
        }
        value = unescaped;
      }
    }
    return QString::fromUtf8(value);
  }
  return {};
}

QString computerName() {
  QFile file(QStringLiteral("/etc/machine-info"));
  if (file.open(QIODevice::ReadOnly)) {
    // The file holds a few short lines; a cap keeps an odd file from being read whole.
    const QString pretty = prettyHostName(file.read(64 * 1024));
    if (!pretty.trimmed().isEmpty()) return pretty;
  }
  return QSysInfo::machineHostName();
}

}  // namespace tindrel::account
