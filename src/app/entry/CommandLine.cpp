#include "app/entry/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "formats/Unicode.h"

namespace tindrel::app {

namespace {

// Judged as the link opener judges links: whitespace around one does not keep it from opening.
bool carriesSecret(std::string_view argument) {
  return formats::trimWhitespaceAndNewlines(argument).starts_with("tindrel:") ||
         argument.find("#pair=") != std::string_view::npos;
}

}  // namespace

LaunchOptions parseLaunchArguments(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto value = [&]() -> std::optional<QString> {
      if (i + 1 >= arguments.size()) {
        options.unknownArguments << QString::fromStdString(argument);
        return std::nullopt;
      }
      return QString::fromStdString(arguments[++i]);
    };
    if (argument == "--screenshot") {
      options.screenshotPath = value();
    } else if (argument == "--account-service") {
      options.accountServiceURL = value();
    } else if (argument == "--relay-origin") {
      options.relayOrigin = value();
    } else if (argument == "--trust-ca") {
      options.trustedCAFile = value();
    } else if (argument.starts_with("-")) {
      options.unknownArguments << QString::fromStdString(argument);
    } else if (!options.openedURL) {
      options.openedURL = QString::fromStdString(argument);
    } else {
      // Only the first URL is opened; the code of another must not be echoed anywhere.
      options.unknownArguments << QStringLiteral("(a second URL)");
    }
  }
  return options;
}

std::optional<QString> takeOpenedURLFromEnvironment() {
  char* value = std::getenv(kOpenedURLVariable);
  if (!value) {
    return std::nullopt;
  }
  std::optional<QString> url;
  if (*value != '\0') {
    url = QString::fromLocal8Bit(value);
  }
  std::memset(value, 0, std::strlen(value));
  ::unsetenv(kOpenedURLVariable);
  return url;
}

void hideSecretsInArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (!carriesSecret(argument)) {
      continue;
    }
    const std::size_t hash = argument.find('#');
    const std::size_t keep = hash == std::string_view::npos ? 0 : hash + 1;
    std::memset(argv[i] + keep, 0, argument.size() - keep);
  }
}

}  // namespace tindrel::app
