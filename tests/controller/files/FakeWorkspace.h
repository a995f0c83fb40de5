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
  bool openWithDefaultApplication(const QUrl& file) override {
    opened.append(file);
    return openSucceeds;
  }
  void reveal(const QList<QUrl>& files, std::function<void()> failed) override {
    revealed.append(files);
    revealFailures.append(std::move(failed));
  }

  QSet<QString> typesWithApplication;
  bool openSucceeds = true;
  QList<QUrl> opened;
  QList<QList<QUrl>> revealed;
  // The calls' failure callbacks, for a test to run as the desktop's answer.
  QList<std::function<void()>> revealFailures;
};

}  // namespace tindrel::controller::testing
