#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tindrel::screens {

// The live check of a receiver's code typed on the send pane, as a state machine without I/O:
// the caller runs the link and check exchanges it asks for and reports their ends. A local-
// network code first tries to link the two devices; only when that fails is the receiver asked
// whether it holds the code's token.
//
// Linking changes the engine's state and cannot be cancelled, so at most one link runs at a
// time: a code typed while one is in flight waits for it, and only the newest waiting code is
// linked afterwards. A run that outlives its code (the field changed, or the run was cancelled)
// changes nothing.
class ReceiverCheck {
 public:
  enum class Status { none, checking, verified, unverified };

  // What the caller must start now. `code` is the stripped code text.
  struct Request {
    enum class Kind { link, check } kind;
    std::uint64_t run = 0;
    std::string code;
  };

  Status status() const { return status_; }
  bool linkInFlight() const { return linking_.has_value(); }

  // The field's text changed, or the status was shown: starts a new run and cancels the last.
  std::optional<Request> start(std::string_view fieldText);
  // The status was hidden: the current run is cancelled, the status stays.
  void cancel();

  std::optional<Request> linkFinished(std::uint64_t run, bool linked);
  // `fieldText` is the code field's text when the check ended.
  void checkFinished(std::uint64_t run, bool holdsToken, std::string_view fieldText);

 private:
  struct Run {
    std::uint64_t id = 0;
    std::string fieldText;
    std::string code;
  };

  bool isCurrent(std::uint64_t run) const { return current_ && current_->id == run; }

  Status status_ = Status::none;
  std::uint64_t nextRun_ = 1;
  std::optional<Run> current_;     // the run keyed by the field's present text
  std::optional<std::uint64_t> linking_;  // the run whose link is in flight
  std::optional<Run> waiting_;     // the newest run waiting for the link slot
  std::optional<Run> checkingRun_;  // the run whose check is in flight
};

}  // namespace tindrel::screens
