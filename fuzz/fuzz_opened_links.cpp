// Feeds made-up opened links to the application's entry: once as the bytes a later launch sends
// the running instance over its local socket, once as a launch's command line (arguments
// separated by NUL bytes). Either way a link is opened only as a valid pairing code, and no
// code's secret stays in the visible command line.
#include <stdio.h>
#include <stdlib.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/entry/CommandLine.h"
#include "app/entry/SingleInstance.h"
#include "app/window/WindowRules.h"
#include "formats/Base64Url.h"
#include "formats/PairCode.h"

namespace {

using namespace tindrel;
using app::SingleInstance;

// Names the broken promise before stopping, so a crash report says which one it was.
void require(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  fprintf(stderr, "%s:%d: promise broken\n", __FILE__, line);
  abort();
}

// What the running instance does with a message: shows its window, or opens the link.
void handle(const QString& message) {
  if (message == SingleInstance::kOpenMessage) return;
  require(!app::openedURLAction(true, false, message) &&
          !app::openedURLAction(false, true, message));
  const auto action = app::openedURLAction(false, false, message);
  if (!action) return;
  const formats::PairCode code = formats::PairCode::parse(action->code.toStdString());
  require(code.isWireless() == action->wireless);
}

void checkSocketBytes(std::string_view input) {
  const QByteArrayView bytes(input.data(), static_cast<qsizetype>(input.size()));
  const SingleInstance::Received received = SingleInstance::readMessage(bytes);
  const qsizetype newline =
      bytes.first(std::min(bytes.size(), SingleInstance::kMaxMessage)).indexOf('\n');
  switch (received.kind) {
    case SingleInstance::Received::Kind::incomplete:
      require(newline < 0 && bytes.size() < SingleInstance::kMaxMessage);
      return;
    case SingleInstance::Received::Kind::refused:
      require(newline < 0 && bytes.size() >= SingleInstance::kMaxMessage);
      return;
    case SingleInstance::Received::Kind::message:
      require(received.length == newline + 1 && received.length <= SingleInstance::kMaxMessage);
      handle(received.message);
      return;
  }
}

void checkCommandLine(std::string_view input) {
  std::vector<std::string> storage{"tindrel"};
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    storage.emplace_back(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  const app::LaunchOptions options =
      app::parseLaunchArguments(std::vector<std::string>(storage.begin() + 1, storage.end()));

  // The launch hands its link to a running instance, which must read it back as sent.
  const QString message = options.openedURL.value_or(SingleInstance::kOpenMessage);
  const QByteArray line = SingleInstance::lineOf(message);
  const SingleInstance::Received received = SingleInstance::readMessage(line);
  require(received.kind == SingleInstance::Received::Kind::message &&
          received.length == line.size());
  require(received.message == SingleInstance::kOpenMessage ||
          received.message == QString::fromUtf8(message.toUtf8().trimmed()));
  handle(received.message);

  // Every code the application would open is gone from its argument once they are read.
  std::vector<std::pair<std::size_t, std::string>> secrets;
  for (std::size_t i = 1; i < storage.size(); ++i) {
    if (const auto opened = formats::PairCode::fromOpenedURL(storage[i]))
      secrets.emplace_back(i,
                           formats::encodeBase64Url(formats::PairCode::parse(opened->code).secret));
  }
  const std::vector<std::string> typed = storage;
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  app::hideSecretsInArguments(static_cast<int>(argv.size()), argv.data());
  for (const auto& [at, secret] : secrets) require(storage[at].find(secret) == std::string::npos);

  // What a launch that only prints says never repeats a code either, but for what the person
  // typed as an option of its own: an unknown option is named back as it was given.
  const auto typedAsOption = [&](const std::string& secret) {
    for (std::size_t i = 1; i < typed.size(); ++i) {
      if (typed[i].starts_with('-') && typed[i].find(secret) != std::string::npos) return true;
    }
    return false;
  };
  if (const std::optional<app::LaunchExit> exit = app::launchExit(options)) {
    require((exit->status == 0) == (options.request != app::LaunchRequest::usageError));
    for (const auto& [at, secret] : secrets) {
      if (typedAsOption(secret)) continue;
      require(exit->standardOutput.find(secret) == std::string::npos &&
              exit->standardError.find(secret) == std::string::npos);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkSocketBytes(input);
  checkCommandLine(input);
  return 0;
}
