/*
 * Folds two desktop settings into one reduced-motion answer. read() takes KDE's value from its
 * file at once, then starts the gsettings process, whose end reaches gnomeAnswered() later through
 * the event loop. Both compare reduced() before and after, so changed fires only when the combined
 * answer flips.
 */
#include "app/window/DesktopMotion.h"

#include <QSettings>
#include <QStandardPaths>

namespace tindrel::app {

bool reducedMotion(std::optional<double> kdeAnimationFactor, std::optional<bool> gnomeAnimations) {
  // Only exactly 0 counts for KDE: a factor of 0.5 still means full motion, and a missing value on
  // either side never reduces it.
  return (kdeAnimationFactor && *kdeAnimationFactor == 0.0) ||
         (gnomeAnimations && !*gnomeAnimations);
}

std::optional<bool> gsettingsBoolean(const QByteArray& output) {
  const QByteArray value = output.trimmed();
  if (value == "true") {
    return true;
  }
  if (value == "false") {
    return false;
  }
  return std::nullopt;
}

std::optional<double> animationFactor(const QVariant& value) {
  if (!value.isValid()) {
    return std::nullopt;
  }
  bool ok = false;
  // "0.5" gives 0.5; "fast" fails to parse and "-1" is refused below, so both count as not set.
  const double factor = value.toString().trimmed().toDouble(&ok);
  if (!ok || factor < 0) {
    return std::nullopt;
  }
  return factor;
}

DesktopMotion::DesktopMotion(QString kdeGlobals, QString gsettings, QObject* parent)
    : QObject(parent), kdeGlobals_(std::move(kdeGlobals)), gsettings_(std::move(gsettings)) {
  read();
}

DesktopMotion::DesktopMotion(QObject* parent)
    : DesktopMotion(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                        QStringLiteral("/kdeglobals"),
                    QStandardPaths::findExecutable(QStringLiteral("gsettings")), parent) {}

DesktopMotion::~DesktopMotion() {
  if (query_) {
    // Disconnected first, so the finished signal that the kill brings cannot call into an object
    // being destroyed.
    query_->disconnect(this);
    query_->kill();
    query_->waitForFinished(1000);
  }
}

void DesktopMotion::read() {
  const bool before = reduced();
  kdeFactor_ = std::nullopt;
  if (!kdeGlobals_.isEmpty()) {
    const QSettings kde(kdeGlobals_, QSettings::IniFormat);
    kdeFactor_ = animationFactor(kde.value(QStringLiteral("KDE/AnimationDurationFactor")));
  }
  if (reduced() != before) {
    emit changed();
  }
  if (gsettings_.isEmpty() || query_) {
    return;
  }
  auto* query = new QProcess(this);
  query_ = query;
  connect(query, &QProcess::finished, this, [this, query](int code, QProcess::ExitStatus status) {
    const QByteArray output = query->readAllStandardOutput();
    query->deleteLater();
    // A failed or crashed run passes empty output, which parses to no value and so drops the
    // earlier GNOME answer.
    gnomeAnswered(code == 0 && status == QProcess::NormalExit ? output : QByteArray());
  });
  connect(query, &QProcess::errorOccurred, this, [this, query](QProcess::ProcessError error) {
    // QProcess sends no finished signal after a failed start, so it is answered here; a crash does
    // send one and is left to the handler above.
    if (error == QProcess::FailedToStart) {
      query->deleteLater();
      gnomeAnswered({});
    }
  });
  query->start(gsettings_, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                            QStringLiteral("enable-animations")});
}

void DesktopMotion::gnomeAnswered(const QByteArray& output) {
  const bool before = reduced();
  gnomeAnimations_ = gsettingsBoolean(output);
  if (reduced() != before) {
    emit changed();
  }
}

}  // namespace tindrel::app
