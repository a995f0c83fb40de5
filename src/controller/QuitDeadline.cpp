/*
 * Ends a quit in a fixed sequence: settling sets the deadline once, calls the registered steps in
 * list order, then closes the copies and settles them against that same deadline. The deadline and
 * the step list have separate locks, so a running step can still read the time left. An atomic
 * pointer ties at most one instance to the process's exit hook.
 */
#include "controller/QuitDeadline.h"

#include <atomic>
#include <cstdlib>

#include "platform/Log.h"

namespace tindrel::controller {

namespace {

// The quit that exit() settles: the one the entry armed, while it lives.
std::atomic<QuitDeadline*> armedAtExit{nullptr};

void settleAtExitHook() {
  // The exchange empties the pointer as it reads it, so one arming leads to at most one settle
  // from here.
  if (QuitDeadline* quit = armedAtExit.exchange(nullptr)) {
    quit->settle("when the process ended without closing the model");
  }
}

}  // namespace

QuitDeadline::QuitDeadline(std::chrono::milliseconds limit, std::function<TimePoint()> now,
                           std::chrono::milliseconds copyStopLimit)
    : limit_(limit),
      now_(now ? std::move(now) : std::function<TimePoint()>([] { return Clock::now(); })),
      copies_(std::make_shared<CopiesInFlight>(copyStopLimit)) {}

QuitDeadline::~QuitDeadline() {
  QuitDeadline* self = this;
  // Clears the pointer only if it still names this object; an instance armed later stays armed. A
  // failed exchange overwrites its first argument, hence the local copy.
  armedAtExit.compare_exchange_strong(self, nullptr);
}

QuitDeadline::TimePoint QuitDeadline::now() const { return now_(); }

QuitDeadline::TimePoint QuitDeadline::begin() {
  const TimePoint started = now_();
  std::lock_guard lock(mutex_);
  if (!deadline_) deadline_ = started + limit_;
  return *deadline_;
}

std::optional<QuitDeadline::TimePoint> QuitDeadline::deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_;
}

std::chrono::milliseconds QuitDeadline::remaining() const {
  const std::optional<TimePoint> ends = deadline();
  if (!ends) return limit_;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ends - now_());
  // With the deadline at 5000 ms and the clock at 5200, the difference of -200 becomes 0.
  return std::max(left, std::chrono::milliseconds(0));
}

QuitDeadline::Waiter::~Waiter() {
  std::lock_guard lock(waiting_->mutex);
  waiting_->steps.erase(place_);
}

std::unique_ptr<QuitDeadline::Waiter> QuitDeadline::addWaiter(std::string what, Settle settle,
                                                              Stage stage) {
  std::lock_guard lock(waiting_->mutex);
  // After the last of its stage.
  auto place = waiting_->steps.begin();
  while (place != waiting_->steps.end() && place->stage <= stage) ++place;
  // A finish step added after a save step is inserted before it. List iterators survive other
  // insertions and erasures, so the handle can keep its place.
  return std::unique_ptr<Waiter>(new Waiter(
      waiting_, waiting_->steps.insert(place, Step{std::move(what), stage, std::move(settle)})));
}

void QuitDeadline::settle(std::string_view when) {
  const TimePoint ends = begin();
  {
    // This mutex is not recursive: a step that adds a waiter here would deadlock.
    std::lock_guard lock(waiting_->mutex);
    for (const Step& step : waiting_->steps) step.settle(ends, when);
  }
  // Last: a copy still running at the deadline is stopped only then.
  copies_->close();
  switch (copies_->settle(ends)) {
    case CopiesInFlight::Settled::finished:
      break;
    case CopiesInFlight::Settled::stopped:
    case CopiesInFlight::Settled::removed:
      platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                    "Saving a copy was stopped by the quit; its partial file was removed");
      break;
  }
}

void QuitDeadline::settleAtExit() {
  // The static registers the hook once per process, however many instances are armed.
  static const bool hooked = std::atexit(settleAtExitHook) == 0;
  if (!hooked) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                  "quit: cannot settle at exit");
  }
  armedAtExit.store(this);
}

}  // namespace tindrel::controller
