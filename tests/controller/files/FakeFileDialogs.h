#pragma once

#include <QList>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>

#include "controller/files/FileDialogs.h"

namespace tindrel::controller::testing {

// Dialogs that keep each request until the test answers it, as a user would later.
class FakeFileDialogs : public FileDialogs {
 public:
  void chooseFilesToOpen(const OpenFilesRequest& request,
                         std::function<void(QList<QUrl>)> done) override {
    openRequests.push_back(request);
    pendingOpen.push_back(std::move(done));
  }
  void chooseSaveLocation(const QString& suggestedName,
                          std::function<void(std::optional<QUrl>)> done) override {
    saveNames.push_back(suggestedName);
    pendingSave.push_back(std::move(done));
  }

  // Answers the oldest open dialog; an empty list is a cancel.
  void answerOpen(const QList<QUrl>& chosen) {
    auto done = std::move(pendingOpen.front());
    pendingOpen.pop_front();
    done(chosen);
  }
  void answerSave(const std::optional<QUrl>& chosen) {
    auto done = std::move(pendingSave.front());
    pendingSave.pop_front();
    done(chosen);
  }

  std::deque<OpenFilesRequest> openRequests;
  std::deque<QString> saveNames;
  std::deque<std::function<void(QList<QUrl>)>> pendingOpen;
  std::deque<std::function<void(std::optional<QUrl>)>> pendingSave;
};

}  // namespace tindrel::controller::testing
