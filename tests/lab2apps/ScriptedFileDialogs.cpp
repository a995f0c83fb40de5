/*
 * Answers file dialog requests from two first-in, first-out queues, one for opening and one for
 * saving. A request takes its answer at once, then passes it to the callback through a queued call
 * on context_, so the thread that built the object must run a Qt event loop.
 */
#include "ScriptedFileDialogs.h"

#include <QMetaObject>
#include <QObject>

namespace tindrel::testing {

ScriptedFileDialogs::ScriptedFileDialogs() : context_(std::make_unique<QObject>()) {}

ScriptedFileDialogs::~ScriptedFileDialogs() = default;

void ScriptedFileDialogs::queueOpen(QList<QUrl> files) { opens_.push_back(std::move(files)); }

void ScriptedFileDialogs::queueSave(std::optional<QUrl> location) {
  saves_.push_back(std::move(location));
}

void ScriptedFileDialogs::chooseFilesToOpen(const controller::OpenFilesRequest&,
                                            std::function<void(QList<QUrl>)> done) {
  ++opened_;
  QList<QUrl> answer;
  if (!opens_.empty()) {
    answer = std::move(opens_.front());
    opens_.pop_front();
  }
  QMetaObject::invokeMethod(
      context_.get(), [done = std::move(done), answer] { done(answer); }, Qt::QueuedConnection);
}

void ScriptedFileDialogs::chooseSaveLocation(const QString&,
                                             std::function<void(std::optional<QUrl>)> done) {
  ++opened_;
  std::optional<QUrl> answer;
  // An empty queue and a queued nullopt both leave the answer without a value, so the callback
  // sees a cancel either way.
  if (!saves_.empty()) {
    answer = std::move(saves_.front());
    saves_.pop_front();
  }
  QMetaObject::invokeMethod(
      context_.get(), [done = std::move(done), answer] { done(answer); }, Qt::QueuedConnection);
}

}  // namespace tindrel::testing
