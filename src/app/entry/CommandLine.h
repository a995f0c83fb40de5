#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tindrel::app {

// What a launch asks for: the window (the usual case), only the help or the version text, or
// nothing because the command line was wrong.
enum class LaunchRequest { run, help, version, usageError };

// What a launch asks for. The application has one positional argument, a URL to open (a pairing
// link from the desktop's URL handler), and a few options for running against other services
// than the configured ones, which scripts/run --local-services passes.
struct LaunchOptions {
  LaunchRequest request = LaunchRequest::run;
  // Why the command line was refused; it never repeats a link or what follows its '#'.
  std::string usageError;
  std::optional<QString> openedURL;
  // Saves a picture of the window once it has drawn its first frame, then prints the path.
  std::optional<QString> screenshotPath;
  // The account service's device-link base, in place of the one fixed at build time.
  std::optional<QString> accountServiceURL;
  // The relay origin, in place of the one fixed at build time.
  std::optional<QString> relayOrigin;
  // A certificate authority trusted for those services in this run only.
  std::optional<QString> trustedCAFile;
  // Not from the command line: the profile's folder that this launch holds the lock of, where
  // everything it stores goes. Empty: worked out from the data folder where the delegate is made.
  std::filesystem::path profileFolder;
};

// Reads the arguments after the program name, in order; the first of --help, --version or a
// wrong argument decides the request. Options take their value as the next argument or after
// '='; "--" ends the options. Qt's standard options, with their values, are passed over: the
// application object reads them.
LaunchOptions parseLaunchArguments(const std::vector<std::string>& arguments);

// What a launch that does not run the window prints and ends with, as command-line programs
// do: the help or the version on standard output with status 0, a usage error on standard error
// with status 2.
struct LaunchExit {
  int status = 0;
  std::string standardOutput;
  std::string standardError;
};

// None when the launch runs the window.
std::optional<LaunchExit> launchExit(const LaunchOptions& options);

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
