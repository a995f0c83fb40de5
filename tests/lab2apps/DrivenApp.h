#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tindrel::testing {

// One `tindrel_driven` process, talked to over pipes: each command gets one answer line, read
// with a bound. The process gets folders of its own (home, XDG data, config, cache and runtime),
// its standard error goes to a log file in them, and it may run in another network namespace.
// Dropping the object closes the process's input, which quits it, and kills it after a bound.
class DrivenApp {
 public:
  struct Reply {
    bool ok = false;
    std::string text;
  };

  struct Options {
    std::string name;
    // The folder holding this process's own folders and log.
    std::filesystem::path folder;
    // A namespace of `ip netns` to run in; empty: this one.
    std::string netNamespace;
    // Variables set in the process's environment on top of this one's; an empty value unsets.
    std::map<std::string, std::string> environment;
    // The command line after the program's name, as a desktop passes a link.
    std::vector<std::string> arguments;
  };

  explicit DrivenApp(Options options);
  ~DrivenApp();
  DrivenApp(const DrivenApp&) = delete;
  DrivenApp& operator=(const DrivenApp&) = delete;

  // Sends one command and waits, within `bound`, for its answer; a silent or dead process gives
  // a failed reply saying so.
  Reply send(const std::string& command,
             std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Sends "quit" and waits, within `bound`, for the process to end; its exit status, or none when
  // it had to be killed.
  std::optional<int> quit(std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Sends `number` to the process, as a desktop or a terminal would; false when it is not running.
  bool signal(int number);
  // Waits, within `bound`, for the process to end; its exit status (128 + the signal's number
  // when a signal ended it), or none when it is still running.
  std::optional<int> waitForExit(std::chrono::milliseconds bound);

  const std::string& name() const { return options_.name; }
  const std::filesystem::path& dataHome() const { return dataHome_; }
  // The end of the process's standard error, for a failure's message.
  std::string logTail(std::size_t bytes = 6000) const;

  // A token for a command line: quoted, with its quotes and backslashes escaped.
  static std::string quoted(const std::string& text);

 private:
  Options options_;
  std::filesystem::path dataHome_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int toApp_ = -1;
  int fromApp_ = -1;
  std::string buffered_;
};

}  // namespace tindrel::testing
