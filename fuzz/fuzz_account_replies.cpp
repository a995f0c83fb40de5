// Feeds made-up account-service replies to the account client, through its real calls: the
// device link's start and status, and the allowance's status, reserve and settle. The first line
// names the call ("start", "status", "unlink", "allowance <action>"), optionally followed by
// "sandbox"; the rest is the reply.
#include <stdio.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "CannedHttpClient.h"
#include "account/allowance/MacAllowance.h"
#include "account/link/AwaitTask.h"
#include "account/link/DeviceLinkRecords.h"
#include "account/link/MacDeviceAccountAPI.h"
#include "platform/Clock.h"

namespace {

using namespace tindrel;
using account::MacDeviceAccountAPI;

// Names the broken promise before stopping, so a crash report says which one it was.
void require(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  fprintf(stderr, "%s:%d: promise broken\n", __FILE__, line);
  abort();
}

class FixedClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  }
};

// Every way a call may fail on a bad reply: the client's own refusals and the readers' errors.
template <typename T>
void requireKnownFailure(const testing::TaskOutcome<T>& outcome) {
  require(outcome.template threw<account::DeviceLinkFailure>() ||
          outcome.template threw<account::MacAllowanceError>() ||
          outcome.template threw<account::AllowanceDecodingError>() ||
          outcome.template threw<nlohmann::json::exception>());
}

void call(const MacDeviceAccountAPI& api, std::string_view command, bool success) {
  const std::size_t space = std::min(command.find(' '), command.size());
  const std::string_view name = command.substr(0, space);
  const std::string_view argument = command.substr(std::min(space + 1, command.size()));

  if (name == "start") {
    const auto outcome = testing::awaitTask(api.start());
    if (!outcome.value) return requireKnownFailure(outcome);
    const account::DeviceLink& link = *outcome.value;
    require(success && !link.userCode.isEmpty() && link.userCode.toUtf8().size() <= 32);
    require(!link.deviceSecret.isEmpty() && link.deviceSecret.toUtf8().size() <= 512);
    require(account::isUnexpired(link, FixedClock().now()));
    require(api.signInURL(link).has_value());
  } else if (name == "status") {
    const auto outcome = testing::awaitTask(api.status(QStringLiteral("secret")));
    if (!outcome.value) return requireKnownFailure(outcome);
    require(success && outcome.value->environment == api.environment());
  } else if (name == "unlink") {
    const auto outcome = testing::awaitTask(
        api.post(QStringLiteral("unlink"), MacDeviceAccountAPI::secretBody(QStringLiteral("s"))));
    if (!outcome.value) return requireKnownFailure(outcome);
    require(success);
  } else if (name == "allowance") {
    const QString action = QString::fromUtf8(argument.substr(0, argument.find(' ')));
    account::MacAllowanceRequest request;
    request.deviceSecret = QStringLiteral("secret");
    const auto outcome = testing::awaitTask(api.allowance(action, request));
    if (!outcome.value) return requireKnownFailure(outcome);
    require(success);
    // The texts the allowance card shows are made from whatever numbers the service sent.
    require(!outcome.value->balanceText().isEmpty());
    if (const auto transfers = outcome.value->transfersText()) require(!transfers->isEmpty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The calls resume on this thread's event loop, as they do on the GUI thread.
  static QCoreApplication application(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const FixedClock clock;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t end = std::min(text.find('\n'), text.size());
  const std::string_view command = text.substr(0, end);
  text.remove_prefix(std::min(end + 1, text.size()));

  const platform::http::HttpResponse reply = fuzzing::cannedReplyOf(text);
  account::AccountClientServices services;
  services.http = std::make_shared<fuzzing::CannedHttpClient>(reply);
  services.clock = &clock;
  services.computerName = [] { return QStringLiteral("Fuzzing computer"); };
  const auto environment = command.ends_with(" sandbox") ? account::AccountEnvironment::sandbox
                                                         : account::AccountEnvironment::production;
  const MacDeviceAccountAPI api(
      environment, QUrl(QStringLiteral("https://account.example/api/tindrel/device/")), services);
  call(api, command, reply.status >= 200 && reply.status <= 299);
  return 0;
}
