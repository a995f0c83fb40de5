#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace tindrel::app {

// What a launch asks for. The application has one positional argument, a URL to open (a pairing
// link from the desktop's URL handler), and a few options for running against other services
// than the configured ones, which scripts/run --local-services passes.
struct LaunchOptions {
  std::optional<QString> openedURL;
  // Saves a picture of the window once it has drawn its first frame, then prints the path.
  std::optional<QString> screenshotPath;
  // The account service's device-link base, in place of the one fixed at build time.
  std::optional<QString> accountServiceURL;
  // The relay origin, in place of the one fixed at build time.
  std::optional<QString> relayOrigin;
  // A certificate authority trusted for those services in this run only.
  std::optional<QString> trustedCAFile;
  QStringList unknownArguments;
};

// Reads the arguments after the program name.
LaunchOptions parseLaunchArguments(const std::vector<std::string>& arguments);

// The environment variable a launcher may hand the URL in, in place of the command line, which
// every user of the machine can read (scripts/run does so).
inline constexpr char kOpenedURLVariable[] = "TINDREL_OPEN_URL";

// The URL in kOpenedURLVariable, if any. Clears its value in the process's own environment memory
// (which /proc/<pid>/environ shows) and removes the variable, so programs the application starts
// do not inherit it; a second call gives none.
std::optional<QString> takeOpenedURLFromEnvironment();

// A pairing link carries the code's secret after its '#'. Clears that part in the process's own
// argument memory, which /proc/<pid>/cmdline and ps show, once the arguments have been read.
void hideSecretsInArguments(int argc, char** argv);

}  // namespace tindrel::app
