/*
 * Reports a failed launch on standard error and, where someone can see it, in a modal box.
 */
#include "app/entry/LaunchFailure.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QTextStream>

namespace tindrel::app {

std::unique_ptr<QMessageBox> launchFailureBox(const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Tindrel"), text,
                                           QMessageBox::Ok);
  box->setObjectName(QStringLiteral("tindrelLaunchFailure"));
  return box;
}

bool launchHasDisplay() {
  // The cast gives null without an application object or with a plain QCoreApplication, neither of
  // which can show a message box.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void tellLaunchFailure(const QString& text) {
  // Qt::endl flushes, so the text is out before exec() blocks.
  QTextStream(stderr) << "tindrel: " << text << Qt::endl;
  if (launchHasDisplay()) {
    launchFailureBox(text)->exec();
  }
}

}  // namespace tindrel::app
