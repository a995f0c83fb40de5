#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>

#include "controller/files/Workspace.h"

namespace tindrel::controller::testing {

// A desktop that records what it was asked to do.
class FakeWorkspace : public Workspace {
 public:
  bool hasDefaultApplication(const QString& mimeType) const override {
    return typesWithApplication.contains(mimeType);
  }
  bool openWithDefaultApplication(const QUrl& file, std::function<void()> failed) override {
    opened.append(file);
    if (openSucceeds) openFailures.append(std::move(failed));
    return openSucceeds;
  }
  void reveal(const QList<QUrl>& files, std::function<void()> failed) override {
    revealed.append(files);
    revealFailures.append(std::move(failed));
  }

  QSet<QString> typesWithApplication;
  bool openSucceeds = true;
  QList<QUrl> opened;
  // The started opens' failure callbacks, for a test to run as the application's early end.
  QList<std::function<void()>> openFailures;
  QList<QList<QUrl>> revealed;
  // The calls' failure callbacks, for a test to run as the desktop's answer.
  QList<std::function<void()>> revealFailures;
};

}  // namespace tindrel::controller::testing
