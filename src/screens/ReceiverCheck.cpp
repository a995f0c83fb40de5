/*
 * Takes a typed code through a link attempt and, if that fails, a token check, returning each
 * exchange for the caller to start. Rising run ids tie a reported end to its start, and an end
 * whose id does not match the run in flight is ignored.
 */
#include "screens/ReceiverCheck.h"

#include "formats/PairCode.h"
#include "formats/TransferError.h"

namespace tindrel::screens {

namespace {

constexpr std::string_view kLANPrefix = "TD2L.";

bool isLocalNetworkCode(const std::string& stripped) {
  if (!stripped.starts_with(kLANPrefix)) return false;
  try {
    const auto code = formats::PairCode::parse(stripped);
    return code.room.has_value() || code.peer.has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::optional<ReceiverCheck::Request> ReceiverCheck::start(std::string_view fieldText) {
  // Keeps the raw text beside the stripped code, because checkFinished compares it with the field
  // as it then stands.
  Run run{nextRun_++, std::string(fieldText), formats::PairCode::strip(fieldText)};
  current_.reset();
  waiting_.reset();
  if (!isLocalNetworkCode(run.code)) {
    status_ = Status::none;
    return std::nullopt;
  }
  status_ = Status::checking;
  current_ = run;
  // The link slot outlives start and cancel. If run 1 is linking while runs 2 and 3 are typed, run
  // 3 replaces run 2 in waiting_ and is linked once run 1 fails.
  if (linking_) {
    waiting_ = run;
    return std::nullopt;
  }
  linking_ = run.id;
  return Request{Request::Kind::link, run.id, run.code};
}

void ReceiverCheck::cancel() {
  current_.reset();
  waiting_.reset();
}

std::optional<ReceiverCheck::Request> ReceiverCheck::linkFinished(std::uint64_t run,
                                                                  bool linked) {
  if (!linking_ || *linking_ != run) return std::nullopt;
  linking_.reset();
  if (linked) {
    // The devices are linked now, whatever the field shows: the window turns to the connected
    // panel, so a waiting code has nothing left to link.
    status_ = Status::none;
    waiting_.reset();
    return std::nullopt;
  }
  if (waiting_) {
    Run next = *waiting_;
    waiting_.reset();
    linking_ = next.id;
    return Request{Request::Kind::link, next.id, next.code};
  }
  // A cancelled run whose link failed ends here, without a check.
  if (!isCurrent(run)) return std::nullopt;
  checkingRun_ = current_;
  return Request{Request::Kind::check, run, current_->code};
}

void ReceiverCheck::checkFinished(std::uint64_t run, bool holdsToken,
                                  std::string_view fieldText) {
  if (!checkingRun_ || checkingRun_->id != run) return;
  const Run finished = *checkingRun_;
  checkingRun_.reset();
  if (!isCurrent(run) || finished.fieldText != fieldText) return;
  status_ = holdsToken ? Status::verified : Status::unverified;
}

}  // namespace tindrel::screens
