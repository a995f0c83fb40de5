/*
 * Checks how the program reads its launch arguments, which exit they lead to and how pairing
 * secrets are removed from process memory. Argument lists go through parseLaunchArguments into a
 * LaunchOptions, and launchExit turns that into a status with output text, or into nothing when
 * the application should run. Two further functions change process state in place: one shortens
 * links inside argv, the other takes a link out of the environment. Error texts are compared
 * whole, so a change of wording in the parser has to be made here too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/entry/CommandLine.h"
#include "tindrel/BuildConfig.h"

namespace tindrel::app {
namespace {

TEST(CommandLineTest, ReadsTheURLAndTheOptions) {
  // The link stands between two options on purpose: it may come anywhere, and each option here
  // takes exactly the argument after it as its value.
  const LaunchOptions options =
      parseLaunchArguments({"--account-service", "https://127.0.0.1:4443/api/tindrel/device/",
                            "tindrel://pair#X", "--relay-origin", "https://127.0.0.1:4444/",
                            "--trust-ca", "/tmp/ca.pem", "--screenshot", "/tmp/w.png"});
  EXPECT_EQ(options.request, LaunchRequest::run);
  EXPECT_EQ(options.openedURL, QString("tindrel://pair#X"));
  EXPECT_EQ(options.accountServiceURL, QString("https://127.0.0.1:4443/api/tindrel/device/"));
  EXPECT_EQ(options.relayOrigin, QString("https://127.0.0.1:4444/"));
  EXPECT_EQ(options.trustedCAFile, QString("/tmp/ca.pem"));
  EXPECT_EQ(options.screenshotPath, QString("/tmp/w.png"));
  // An empty result means there is nothing to print and no status to end with, so the launch goes
  // on.
  EXPECT_FALSE(launchExit(options));
}

TEST(CommandLineTest, OptionsTakeTheirValueAfterAnEqualsSignAndDashesEndThem) {
  // The value starts after the first equals sign and keeps later ones: `--screenshot=/tmp/a=b.png`
  // gives `/tmp/a=b.png`. After `--` nothing is read as an option, so `-odd` becomes the link
  // instead of a usage error.
  const LaunchOptions options = parseLaunchArguments(
      {"--relay-origin=https://127.0.0.1:4444/", "--screenshot=/tmp/a=b.png", "--", "-odd"});
  EXPECT_EQ(options.request, LaunchRequest::run);
  EXPECT_EQ(options.relayOrigin, QString("https://127.0.0.1:4444/"));
  EXPECT_EQ(options.screenshotPath, QString("/tmp/a=b.png"));
  EXPECT_EQ(options.openedURL, QString("-odd"));
}

// Fault: `tindrel -session ID`, as an X11 session manager restarts an application, and -display,
// -style, -platform or -reverse were refused as unrecognized: the arguments are read before the
// application object, which takes Qt's options out of argv, exists.
TEST(CommandLineTest, QtsStandardOptionsAreLeftToQtAndTheRestStillReads) {
  // Each row is one complete option, with its value as the next argument, after an equals sign, or
  // with none at all. Names that begin alike, such as `-style` and `-stylesheet` or `-platform`
  // and `-platformtheme`, must be told apart by the whole name.
  const std::vector<std::vector<std::string>> qtOptions = {
      {"-session", "1012f5c9a6b0e1d2"},
      {"--session", "1012f5c9a6b0e1d2"},
      {"-display", ":1"},
      {"--display", "otherhost:0.1"},
      {"-style", "fusion"},
      {"-style=fusion"},
      {"--style=fusion"},
      {"-stylesheet", "/tmp/a.qss"},
      {"-stylesheet=/tmp/a.qss"},
      {"-platform", "xcb"},
      {"-platform", "wayland"},
      {"-platformtheme", "gtk3"},
      {"-platformpluginpath", "/tmp/plugins"},
      {"-plugin", "evdevmouse"},
      {"-reverse"},
      {"--reverse"},
      {"-widgetcount"},
      {"-testability"},
      {"--testability"},
      {"-qwindowgeometry", "640x480+10+10"},
      {"-qwindowtitle", "Tindrel"},
      {"-qwindowicon", "/tmp/icon.png"},
      {"-qmljsdebugger=port:3768"},
      {"-qmljsdebugger", "port:3768"},
      {"-geometry", "640x480"},
      {"-title", "Tindrel"},
      {"-icon", "/tmp/icon.png"},
      {"-name", "tindrel"},
      {"-visual", "0x21"},
      {"-nograb"},
      {"-dograb"},
      // A value that looks like an option or a link is still the option's.
      {"-session", "-reverse"},
      {"-qwindowtitle", "tindrel://pair#X"},
  };
  for (const std::vector<std::string>& qt : qtOptions) {
    SCOPED_TRACE(testing::PrintToString(qt));
    // Both orders matter because a wrong idea of whether an option takes a value shows up in its
    // neighbours. If the value of `-session` were not skipped, it would count as a link and clash
    // with the real one. If `-reverse` were thought to take a value, it would swallow
    // `--relay-origin` when placed first and the link when placed last.
    for (const bool before : {true, false}) {
      std::vector<std::string> arguments;
      if (before) arguments.insert(arguments.end(), qt.begin(), qt.end());
      arguments.insert(arguments.end(), {"--relay-origin", "https://127.0.0.1:4444/"});
      if (!before) arguments.insert(arguments.end(), qt.begin(), qt.end());
      arguments.push_back("tindrel://pair#LINK");
      const LaunchOptions options = parseLaunchArguments(arguments);
      EXPECT_EQ(options.request, LaunchRequest::run) << options.usageError;
      EXPECT_FALSE(launchExit(options));
      EXPECT_EQ(options.openedURL, QString("tindrel://pair#LINK"));
      EXPECT_EQ(options.relayOrigin, QString("https://127.0.0.1:4444/"));
    }
    // Help and version need no display, wherever they stand.
    std::vector<std::string> help = qt;
    // Every row already carries the value it needs, so `--help` cannot be taken as one.
    help.push_back("--help");
    EXPECT_EQ(parseLaunchArguments(help).request, LaunchRequest::help);
    std::vector<std::string> version{"--version"};
    version.insert(version.end(), qt.begin(), qt.end());
    EXPECT_EQ(parseLaunchArguments(version).request, LaunchRequest::version);
  }
}

// What Qt does not read stays an error of ours, never silently dropped.
TEST(CommandLineTest, QtOptionsInAFormQtDoesNotReadAreRefused) {
  const std::string tryHelp = "\nTry 'tindrel --help' for more information.\n";
  // The message quotes the name with the dashes as typed, and without any value:
  // `-session=1012f5c9` is reported as `-session`. A name that merely starts like a known one,
  // such as `-sessions`, is unrecognized.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-session"}, "tindrel: option '-session' requires an argument"},
      {{"tindrel://pair#X", "-display"}, "tindrel: option '-display' requires an argument"},
      {{"--style"}, "tindrel: option '--style' requires an argument"},
      {{"-session=1012f5c9"}, "tindrel: option '-session' takes its value as the next argument"},
      {{"-platform=offscreen"}, "tindrel: option '-platform' takes its value as the next argument"},
      {{"-reverse=yes"}, "tindrel: option '-reverse' takes its value as the next argument"},
      {{"-testability=1"}, "tindrel: option '-testability' takes its value as the next argument"},
      {{"-sessions", "ID"}, "tindrel: unrecognized option '-sessions'"},
      {{"-displays"}, "tindrel: unrecognized option '-displays'"},
      {{"---reverse"}, "tindrel: unrecognized option '---reverse'"},
  };
  for (const auto& [arguments, said] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const LaunchOptions options = parseLaunchArguments(arguments);
    EXPECT_EQ(options.request, LaunchRequest::usageError);
    const std::optional<LaunchExit> exit = launchExit(options);
    // The lines below dereference the exit, so the test has to stop here if there is none; the
    // remaining cases are then not run.
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 2);
    EXPECT_EQ(exit->standardError, said + tryHelp);
  }
}

// `tindrel --help` opened the window, and unknown options were dropped without a word.
TEST(CommandLineTest, HelpVersionAndWrongArgumentsPrintAndEndAsCommandLineProgramsDo) {
  struct Case {
    std::vector<std::string> arguments;
    LaunchRequest request;
    int status;
    const char* standardOutputStart;
    const char* standardError;
  };
  // The cases hold a pointer into this string, so it must outlive them and stay unmodified.
  const std::string version = std::string("tindrel ") + build::kVersion + "\n";
  // The first argument that settles the outcome wins: `--version --bogus` prints the version,
  // while `--bogus --help` is a usage error. A link settles nothing, so `--help` after one still
  // prints the help.
  const std::vector<Case> cases = {
      {{"--help"}, LaunchRequest::help, 0, "Usage: tindrel [OPTION]... [LINK]\n", ""},
      {{"-h"}, LaunchRequest::help, 0, "Usage: tindrel", ""},
      {{"tindrel://pair#X", "--help"}, LaunchRequest::help, 0, "Usage: tindrel", ""},
      {{"--version"}, LaunchRequest::version, 0, version.c_str(), ""},
      {{"--version", "--bogus"}, LaunchRequest::version, 0, version.c_str(), ""},
      {{"--verbose"},
       LaunchRequest::usageError,
       2,
       "",
       "tindrel: unrecognized option '--verbose'\nTry 'tindrel --help' for more information.\n"},
      {{"--bogus", "--help"},
       LaunchRequest::usageError,
       2,
       "",
       "tindrel: unrecognized option '--bogus'\nTry 'tindrel --help' for more information.\n"},
      {{"-x"},
       LaunchRequest::usageError,
       2,
       "",
       "tindrel: unrecognized option '-x'\nTry 'tindrel --help' for more information.\n"},
      {{"--screenshot"},
       LaunchRequest::usageError,
       2,
       "",
       "tindrel: option '--screenshot' requires an argument\n"
       "Try 'tindrel --help' for more information.\n"},
      // Neither a link's code nor an option's value is repeated.
      {{"--pair=tindrel://pair#TD1C.SECRET"},
       LaunchRequest::usageError,
       2,
       "",
       "tindrel: unrecognized option '--pair'\nTry 'tindrel --help' for more information.\n"},
      {{"--x#pair=TD1C.SECRET"},
       LaunchRequest::usageError,
       2,
       "",
       "tindrel: unrecognized option '--x'\nTry 'tindrel --help' for more information.\n"},
      {{"tindrel://pair#FIRST", "tindrel://pair#SECOND"},
       LaunchRequest::usageError,
       2,
       "",
       "tindrel: only one link can be opened at a time\n"
       "Try 'tindrel --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const LaunchOptions options = parseLaunchArguments(c.arguments);
    EXPECT_EQ(options.request, c.request);
    const std::optional<LaunchExit> exit = launchExit(options);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, c.status);
    EXPECT_TRUE(exit->standardOutput.starts_with(c.standardOutputStart)) << exit->standardOutput;
    // Every text starts with an empty string, so the check above proves nothing for the error
    // cases; this one requires their standard output to be empty.
    EXPECT_EQ(exit->standardOutput.empty(), std::string(c.standardOutputStart).empty());
    EXPECT_EQ(exit->standardError, c.standardError);
  }
}

TEST(CommandLineTest, PairingCodesLeaveTheVisibleArguments) {
  std::vector<std::string> storage{"tindrel", "tindrel://pair#TD1C.SECRET",
                                   "https://harrowmead.com/tindrel/#pair=TD1C.SECRET",
                                   "--screenshot", "/tmp/a#b.png",
                                   // A link after a space opened, but its secret stayed visible.
                                   " \ttindrel://pair#TD1C.SECRET"};
  // The pointers lead into the strings of `storage`, which must not grow or be reassigned from
  // here on.
  std::vector<char*> argv;
  for (std::string& s : storage) {
    argv.push_back(s.data());
  }
  hideSecretsInArguments(int(argv.size()), argv.data());
  EXPECT_STREQ(argv[1], "tindrel://pair#");
  EXPECT_STREQ(argv[2], "https://harrowmead.com/tindrel/#");
  // This value has a `#` too but is no link, so it stays whole.
  EXPECT_STREQ(argv[4], "/tmp/a#b.png");
  EXPECT_STREQ(argv[5], " \ttindrel://pair#");
  // The comparisons above stop at the first null byte. This search covers each string's original
  // length, so it also finds a secret left behind a new terminator.
  for (const std::string& s : storage) {
    EXPECT_EQ(std::string(s.data(), s.size()).find("SECRET"), std::string::npos);
  }
}

// scripts/run hands a pairing link over in the environment, so no command line shows its code.
TEST(CommandLineTest, TheEnvironmentsURLIsTakenOnceAndLeavesNoTrace) {
  ASSERT_EQ(::setenv(kOpenedURLVariable, "tindrel://pair#TD1C.SECRET", 1), 0);
  const char* stored = std::getenv(kOpenedURLVariable);
  ASSERT_NE(stored, nullptr);
  // The length is fixed before the variable is taken, so the view still spans all 26 original
  // bytes afterwards, even if the first of them becomes null.
  const std::string_view before(stored, std::strlen("tindrel://pair#TD1C.SECRET"));
  EXPECT_EQ(takeOpenedURLFromEnvironment(), QString("tindrel://pair#TD1C.SECRET"));
  EXPECT_EQ(std::getenv(kOpenedURLVariable), nullptr);
  // Unsetting a variable does not by itself clear its text, so the old bytes are read again. The
  // returned link was intact, so it must be copied before they are overwritten.
  EXPECT_EQ(before.find("SECRET"), std::string_view::npos);
  EXPECT_FALSE(takeOpenedURLFromEnvironment());
}

}  // namespace
}  // namespace tindrel::app
