#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "controller/files/CopiesInFlight.h"

namespace tindrel::controller {

// The one deadline of a quit, and everything that waits on it: the saved copies being written,
// and whatever registers a waiter (the transfer model's last history write, and any other step
// that must end before the process does).
//
// The deadline is fixed by the first `begin` and never moves: a closing model and the exit hook
// after it, or two waiters run one after the other, share it, so the quit's length is the limit
// and not the sum of everyone's waits. Waiters run first, by stage and then in the order they
// registered; the copies last, since a copy still running at the deadline is stopped then and given
// CopiesInFlight's stop limit to remove its file. A step that hangs leaves the ones after it
// what is left of the deadline, maybe nothing: each must return by the deadline and not count
// on more.
//
// Made once by the application's entry and handed to those who need it; tests make their own.
// Thread-safe. Plain C++, so the engine's side can take it as well.
class QuitDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  // A quit waits this long, in all, for what it waits on: several times what writing a history
  // of half a million names takes on a busy machine, and short beside what a desktop gives a
  // process at logout. A copy still running then gets CopiesInFlight::kStopLimit more.
  static constexpr std::chrono::seconds kLimit{5};

  // `now` is the clock the deadline is counted on; the steady clock when none is given. The waits
  // themselves run on the steady clock, so a test's clock stays close to it. `copyStopLimit`:
  // how long a copy stopped at the deadline is given to remove its own file.
  explicit QuitDeadline(std::chrono::milliseconds limit = kLimit,
                        std::function<TimePoint()> now = {},
                        std::chrono::milliseconds copyStopLimit = CopiesInFlight::kStopLimit);
  ~QuitDeadline();
  QuitDeadline(const QuitDeadline&) = delete;
  QuitDeadline& operator=(const QuitDeadline&) = delete;

  std::chrono::milliseconds limit() const { return limit_; }
  TimePoint now() const;

  // Starts the quit's count the first time and gives its deadline; every later call gives the
  // same one.
  TimePoint begin();
  // The deadline, once the quit has begun.
  std::optional<TimePoint> deadline() const;
  // What is left of the limit: all of it before the quit began, none once it has passed.
  std::chrono::milliseconds remaining() const;

  // The saved copies being written; they live as long as any holder.
  CopiesInFlight& copies() const { return *copies_; }
  const std::shared_ptr<CopiesInFlight>& sharedCopies() const { return copies_; }

  // A step the quit waits for: called once each time the quit settles, with the deadline and
  // the moment it happens ("when the model closed"), on the settling thread. It must return by
  // the deadline (a step that cannot end gives up and says so in the log), and must not drop its
  // own handle.
  using Settle = std::function<void(TimePoint deadline, std::string_view when)>;
  // When a step runs: the steps that finish work (and may leave entries to save) before those
  // that save it, such as the history's last write; in the order they registered within each.
  enum class Stage { finish, save };

 private:
  struct Step {
    std::string what;
    Stage stage;
    Settle settle;
  };
  struct Waiting {
    std::mutex mutex;
    std::list<Step> steps;
  };

 public:
  // Registered until the handle goes; destroying it waits for a settle running it to return. It
  // may outlive the deadline.
  class Waiter {
   public:
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

   private:
    friend class QuitDeadline;
    using Place = std::list<Step>::iterator;
    Waiter(std::shared_ptr<Waiting> waiting, Place place)
        : waiting_(std::move(waiting)), place_(place) {}
    std::shared_ptr<Waiting> waiting_;
    Place place_;
  };
  // `what` names the step.
  [[nodiscard]] std::unique_ptr<Waiter> addWaiter(std::string what, Settle settle,
                                                  Stage stage = Stage::finish);

  // The quit: begins it (when it has not begun), runs every waiter with the deadline, then lets
  // the copies finish until it and stops the rest. Blocking; returns by the deadline plus the
  // copies' stop limit. `when` goes to the waiters and the log.
  void settle(std::string_view when);

  // From now until this object goes, a process that ends by exit() (as Qt ends it when the
  // display goes away at some logouts) settles this quit on its way out. One object at a time.
  void settleAtExit();

 private:
  const std::chrono::milliseconds limit_;
  const std::function<TimePoint()> now_;
  const std::shared_ptr<CopiesInFlight> copies_;
  // Held over a whole settle, so a waiter never goes while it runs.
  const std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
  mutable std::mutex mutex_;
  std::optional<TimePoint> deadline_;
};

}  // namespace tindrel::controller
