#pragma once

#include <QCoroTask>
#include <QString>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "account/allowance/AllowanceCall.h"
#include "account/allowance/MacAllowance.h"

namespace tindrel::account::testing {

// A stand-in for the allowance service: it records every call and answers from a script, one
// reply per call in order. A held reply keeps the call open until the test answers it, which
// is how the tests place other work while a request is out. With the script used up, calls
// fail as if the network were down.
class ScriptedAllowanceCall {
 public:
  struct Call {
    QString action;
    MacAllowanceRequest request;
  };
  struct Hold {};
  using Reply = std::variant<MacAllowance, std::exception_ptr, Hold>;

  void reply(MacAllowance allowance) { script_.emplace_back(std::move(allowance)); }
  void refuse(MacAllowanceError::Kind kind) {
    script_.emplace_back(std::make_exception_ptr(MacAllowanceError(kind)));
  }
  void failNetwork() {
    script_.emplace_back(std::make_exception_ptr(std::runtime_error("connection refused")));
  }
  void failWith(std::exception_ptr error) { script_.emplace_back(std::move(error)); }
  void hold() { script_.emplace_back(Hold{}); }

  // Answers the oldest held call that is still open.
  void answer(MacAllowance allowance) { resumeOldest(std::move(allowance)); }
  void answerWithRefusal(MacAllowanceError::Kind kind) {
    resumeOldest(std::make_exception_ptr(MacAllowanceError(kind)));
  }
  void answerWithNetworkFailure() {
    resumeOldest(std::make_exception_ptr(std::runtime_error("connection reset")));
  }
  std::size_t openCalls() const {
    std::size_t open = 0;
    for (const auto& pending : held_) open += pending->waiter ? 1 : 0;
    return open;
  }

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<QString> actions() const {
    std::vector<QString> names;
    for (const auto& call : calls_) names.push_back(call.action);
    return names;
  }

  AllowanceCall callable() {
    return [this](QString action, MacAllowanceRequest request) {
      return run(std::move(action), std::move(request));
    };
  }

 private:
  struct Pending {
    std::coroutine_handle<> waiter;
    std::optional<Reply> outcome;
  };
  struct Wait {
    std::shared_ptr<Pending> pending;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    void await_resume() const noexcept {}
  };

  QCoro::Task<MacAllowance> run(QString action, MacAllowanceRequest request) {
    calls_.push_back(Call{std::move(action), std::move(request)});
    Reply reply = std::make_exception_ptr(std::runtime_error("no reply scripted"));
    if (!script_.empty()) {
      reply = std::move(script_.front());
      script_.pop_front();
    }
    if (std::holds_alternative<Hold>(reply)) {
      auto pending = std::make_shared<Pending>();
      held_.push_back(pending);
      // A named awaiter: GCC 12 destroys a temporary one twice.
      Wait wait{pending};
      co_await wait;
      reply = std::move(*pending->outcome);
    }
    if (auto* error = std::get_if<std::exception_ptr>(&reply)) std::rethrow_exception(*error);
    co_return std::get<MacAllowance>(reply);
  }

  void resumeOldest(Reply outcome) {
    for (const auto& pending : held_) {
      if (!pending->waiter) continue;
      pending->outcome = std::move(outcome);
      const auto waiter = std::exchange(pending->waiter, nullptr);
      waiter.resume();
      return;
    }
    throw std::logic_error("no call is held open");
  }

  std::deque<Reply> script_;
  std::vector<Call> calls_;
  std::vector<std::shared_ptr<Pending>> held_;
};

}  // namespace tindrel::account::testing
