#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "controller/OperationChannel.h"
#include "controller/ReceiverWatcher.h"
#include "lan/LatestValueStream.h"

namespace tindrel::controller {
namespace {

using namespace std::chrono_literals;
using Stream = lan::LatestValueStream<int>;
using Channel = lan::LatestValueChannel<int>;

// Stands in for the model: what the watcher hands over is delivered on this (the test's) thread.
class MailTarget : public QObject {
  Q_OBJECT
 public:
  MailTarget() : mailbox(std::make_shared<ModelMailbox>(this)) {}
  ~MailTarget() override { mailbox->close(); }
  Q_INVOKABLE void deliverMail() { mailbox->deliver(); }

  std::shared_ptr<ModelMailbox> mailbox;
};

// Holds the watcher's thread inside `open`, as a slow listing of the spool would, until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;

  void enterAndWait() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
  bool waitEntered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [this] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

bool pumpUntil(const std::function<bool()>& condition) {
  QDeadlineTimer deadline(10s);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

struct Seen {
  std::vector<int> values;
  int ends = 0;
};

std::unique_ptr<ReceiverWatcher> watch(MailTarget& target,
                                       std::function<std::optional<Stream>()> open, Seen& seen) {
  return ReceiverWatcher::start<Stream, int>(
      target.mailbox, std::move(open), [&seen](int value) { seen.values.push_back(value); },
      [&seen] { ++seen.ends; });
}

TEST(ReceiverWatcher, HandsOverTheNewestValueAndTheStreamsEnd) {
  MailTarget target;
  Seen seen;
  auto channel = std::make_shared<Channel>();
  channel->yield(7);
  auto watcher = watch(
      target, [channel] { return std::optional<Stream>(Stream(channel, {})); }, seen);
  ASSERT_TRUE(pumpUntil([&] { return !seen.values.empty(); }));
  channel->finish();
  ASSERT_TRUE(pumpUntil([&] { return seen.ends == 1; }));
  EXPECT_EQ(seen.values, std::vector<int>{7});
}

// Fault: destroying a watcher joined its thread on the model's thread while that thread was still
// listing the spool, so the GUI thread waited on the disk.
TEST(ReceiverWatcher, DestructionReturnsAtOnceWhileOpeningIsBlockedAndHandsNothingOver) {
  MailTarget target;
  Seen seen;
  auto gate = std::make_shared<Gate>();
  auto channel = std::make_shared<Channel>();
  // Ends once the watcher's thread has let go of what it owns.
  auto owned = std::make_shared<int>(0);
  const std::weak_ptr<int> threadHolds = owned;
  auto watcher = watch(
      target,
      [gate, channel, owned = std::move(owned)] {
        gate->enterAndWait();
        channel->yield(1);
        channel->finish();
        return std::optional<Stream>(Stream(channel, {}));
      },
      seen);
  ASSERT_TRUE(gate->waitEntered());

  // Off the test's thread, so a destruction that waits cannot hang the run: it is released below.
  auto destroyed = std::async(std::launch::async, [&watcher] { watcher.reset(); });
  const bool returned = destroyed.wait_for(10s) == std::future_status::ready;
  gate->release();
  destroyed.get();
  EXPECT_TRUE(returned) << "destruction waited for the blocked listing";

  ASSERT_TRUE(pumpUntil([&] { return threadHolds.expired(); })) << "the thread never ended";
  QCoreApplication::processEvents();
  EXPECT_TRUE(seen.values.empty());
  EXPECT_EQ(seen.ends, 0);
}

}  // namespace
}  // namespace tindrel::controller

#include "ReceiverWatcherTest.moc"
