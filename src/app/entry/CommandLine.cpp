/*
 * Turns the command line and one environment variable into plain values; printing and exiting are
 * left to the caller. parseLaunchArguments fills a LaunchOptions, and launchExit maps every
 * request other than running the window to its text and status. A link can arrive as the
 * positional argument or through the environment. The two functions at the end overwrite the
 * process's own copies, so hideSecretsInArguments has to run after argv has been copied into
 * strings.
 */
#include "app/entry/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/entry/QtStandardOptions.h"
#include "formats/Unicode.h"
#include "tindrel/BuildConfig.h"

namespace tindrel::app {

namespace {

// Judged as the link opener judges links: whitespace around one does not keep it from opening.
bool carriesSecret(std::string_view argument) {
  // Either test is enough: the prefix catches a link that has no '#', and "#pair=" is looked for
  // anywhere, so it also catches a link given as an option's value.
  return formats::trimWhitespaceAndNewlines(argument).starts_with("tindrel:") ||
         argument.find("#pair=") != std::string_view::npos;
}

// An option as an error message may repeat it: without a value, which may be a link with its
// code.
std::string shownOption(const std::string& argument) {
  // "--foo=bar#baz" is shown as "--foo"; with neither character present, the whole argument is
  // kept.
  std::string shown = argument.substr(0, argument.find_first_of("=#"));
  for (char& c : shown) {
    // Without the cast, bytes of UTF-8 text above 0x7F would be negative where char is signed, and
    // would be replaced as if they were control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

constexpr char kUsage[] =
    "Usage: tindrel [OPTION]... [LINK]\n"
    "Opens the Tindrel window, or the window of the Tindrel already running, and opens LINK\n"
    "(a tindrel: pairing link) when one is given.\n"
    "\n"
    "  -h, --help                 show this help and exit\n"
    "      --version              show the version and exit\n"
    "      --screenshot FILE      save a picture of the window once it has drawn, print its path\n"
    "      --account-service URL  use this account service's device-link address\n"
    "      --relay-origin URL     use this relay\n"
    "      --trust-ca FILE        trust this certificate authority for those services\n"
    "\n"
    "Qt's standard options (-display, -platform, -style, -session, -reverse and the like) are\n"
    "accepted as well.\n";

}  // namespace

LaunchOptions parseLaunchArguments(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  // Changing the request also ends the loop below, so the first error is the one reported.
  const auto refuse = [&](std::string why) {
    options.request = LaunchRequest::usageError;
    options.usageError = std::move(why);
  };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size() && options.request == LaunchRequest::run; ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" counts as positional, and so does everything after "--", even when it starts with
    // a dash.
    if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
      if (options.openedURL) {
        // Only one link opens; the other's code must not be echoed anywhere.
        refuse("only one link can be opened at a time");
      } else {
        options.openedURL = QString::fromStdString(argument);
      }
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      options.request = LaunchRequest::help;
      continue;
    }
    if (argument == "--version") {
      options.request = LaunchRequest::version;
      continue;
    }
    // Only the first '=' splits, so "--relay-origin=a=b" gives the value "a=b". With no '=', the
    // name is the whole argument.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    // Lets the four options share the value handling below; null means the argument is none of
    // them. An option given twice keeps its last value.
    std::optional<QString>* target = nullptr;
    if (name == "--screenshot") {
      target = &options.screenshotPath;
    } else if (name == "--account-service") {
      target = &options.accountServiceURL;
    } else if (name == "--relay-origin") {
      target = &options.relayOrigin;
    } else if (name == "--trust-ca") {
      target = &options.trustedCAFile;
    }
    if (!target) {
      // Qt's own: QApplication takes them out of argv when it is made, after this reading.
      const QtArgumentReading qt = readQtArgument(argument);
      switch (qt.kind) {
        case QtArgument::notQt:
          refuse("unrecognized option '" + shownOption(argument) + "'");
          break;
        case QtArgument::unreadForm:
          refuse("option '" + shownOption(argument) + "' takes its value as the next argument");
          break;
        case QtArgument::optionWithItsValue:
          break;
        case QtArgument::option:
          if (qt.takesNextArgument) {
            // The value is stepped over, or "xcb" in "-platform xcb" would be taken for the link.
            if (i + 1 < arguments.size()) {
              ++i;
            } else {
              refuse("option '" + shownOption(argument) + "' requires an argument");
            }
          }
          break;
      }
    } else if (equals != std::string::npos) {
      *target = QString::fromStdString(argument.substr(equals + 1));
    } else if (i + 1 < arguments.size()) {
      *target = QString::fromStdString(arguments[++i]);
    } else {
      // The name can be repeated whole: it matched one of the four above and no '=' was found in
      // the argument.
      refuse("option '" + name + "' requires an argument");
    }
  }
  return options;
}

std::optional<LaunchExit> launchExit(const LaunchOptions& options) {
  switch (options.request) {
    case LaunchRequest::run:
      return std::nullopt;
    case LaunchRequest::help:
      return LaunchExit{0, kUsage, {}};
    case LaunchRequest::version:
      return LaunchExit{0, std::string("tindrel ") + build::kVersion + "\n", {}};
    case LaunchRequest::usageError:
      return LaunchExit{
          2,
          {},
          "tindrel: " + options.usageError + "\nTry 'tindrel --help' for more information.\n"};
  }
  return std::nullopt;
}

std::optional<QString> takeOpenedURLFromEnvironment() {
  // getenv points into the environment itself, so the text is copied first, then overwritten, and
  // the variable removed last.
  char* value = std::getenv(kOpenedURLVariable);
  if (!value) {
    return std::nullopt;
  }
  std::optional<QString> url;
  // A variable that is set but empty gives no link, yet is still removed.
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
    // Keeps everything through the '#': in "tindrel:a#b" the '#' is at index 9, so 10 bytes stay
    // and the last one is zeroed. Without a '#', the whole argument is zeroed. The write never
    // goes past the argument's own length.
    const std::size_t hash = argument.find('#');
    const std::size_t keep = hash == std::string_view::npos ? 0 : hash + 1;
    std::memset(argv[i] + keep, 0, argument.size() - keep);
  }
}

}  // namespace tindrel::app
