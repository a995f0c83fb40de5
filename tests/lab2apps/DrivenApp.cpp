/*
 * Launches a child process with a prepared environment, its input and output on pipes and its
 * errors in a log file, then trades text lines with it until it ends. The constructor does the
 * whole launch; send writes a line and reads until an answer line arrives, keeping surplus bytes
 * in buffered_ for the next call. A pid_ of -1 means there is no process left to wait for, and a
 * toApp_ of -1 means its input is closed. quit and the destructor close that input first and then
 * reap the process through waitForExit.
 */
#include "DrivenApp.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tindrel::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Call it straight after the failed system call: the message comes from errno, which a later call
// may overwrite.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

DrivenApp::DrivenApp(Options options) : options_(std::move(options)) {
  // A process that ended turns a write to its input into an error instead of killing the test.
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path home = options_.folder / "home";
  dataHome_ = options_.folder / "data";
  const fs::path runtime = options_.folder / "runtime";
  for (const fs::path& folder :
       {home, dataHome_, options_.folder / "config", options_.folder / "cache", runtime}) {
    fs::create_directories(folder);
  }
  // Qt refuses a runtime folder that others may read.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  log_ = options_.folder / (options_.name + ".log");

  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    // Only the first equals sign separates, so a value may hold more of them: A=b=c gives the name
    // A and the value b=c.
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  variables["HOME"] = home.string();
  variables["XDG_DATA_HOME"] = dataHome_.string();
  variables["XDG_CONFIG_HOME"] = (options_.folder / "config").string();
  variables["XDG_CACHE_HOME"] = (options_.folder / "cache").string();
  variables["XDG_RUNTIME_DIR"] = runtime.string();
  // No session bus: nothing of the host's desktop session is reached.
  variables["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (runtime / "no-session-bus").string();
  variables["QT_QPA_PLATFORM"] = "offscreen";
  variables["QT_QUICK_BACKEND"] = "software";
  variables["TINDREL_DRIVEN_NAME"] = options_.name;
  // Applied last, so a caller's entry wins over the folders and defaults above; XDG_RUNTIME_DIR
  // given as "" removes the one just set.
  for (const auto& [key, value] : options_.environment) {
    if (value.empty()) {
      variables.erase(key);
    } else {
      variables[key] = value;
    }
  }

  // Everything the child needs is made before fork: after it only system calls run.
  std::vector<std::string> envText;
  for (const auto& [key, value] : variables) envText.push_back(key + "=" + value);
  // These pointers lead into envText, so that vector is filled first: growing it afterwards could
  // move the strings and leave the pointers dangling.
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = TINDREL_DRIVEN_EXECUTABLE;
  std::vector<std::string> arguments = options_.arguments;
  std::vector<char*> argv{program.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string nsPath =
      options_.netNamespace.empty() ? std::string() : "/var/run/netns/" + options_.netNamespace;

  int in[2];
  int out[2];
  // Close-on-exec keeps these ends out of other children. A second app holding a copy of in[1]
  // would keep this one from seeing end of input when toApp_ closes. The copies made by dup2 lack
  // the flag and survive exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  const int logFd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (logFd < 0) fail("open " + log_.string());
  const int nsFd = nsPath.empty() ? -1 : ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (!nsPath.empty() && nsFd < 0) fail("open " + nsPath);

  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // Exit status 126 means the set-up failed and 127 that the program could not be executed.
    // _exit skips the exit handlers and stream flushing that belong to the parent.
    if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0) ::_exit(126);
    if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
        ::dup2(logFd, STDERR_FILENO) < 0 || ::chdir(options_.folder.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(logFd);
  if (nsFd >= 0) ::close(nsFd);
  toApp_ = in[1];
  fromApp_ = out[0];
}

DrivenApp::~DrivenApp() {
  if (toApp_ >= 0) ::close(toApp_);
  toApp_ = -1;
  // pid_ is re-checked: a reaped process leaves -1 there, and kill(-1) would reach every process.
  if (pid_ > 0 && !waitForExit(std::chrono::seconds(10)) && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Closed last, so that a process still printing while it ends has a reader's end open.
  if (fromApp_ >= 0) ::close(fromApp_);
}

std::string DrivenApp::quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // A raw line break would end the command early, since send marks the end of a command with
    // one.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

DrivenApp::Reply DrivenApp::send(const std::string& command, std::chrono::milliseconds bound) {
  if (pid_ <= 0 || toApp_ < 0) return {false, "the process is not running"};
  const std::string line = command + "\n";
  std::size_t written = 0;
  // A pipe may take only part of the line, so each write resumes where the last one stopped.
  while (written < line.size()) {
    const ssize_t n = ::write(toApp_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {false, "the process stopped reading"};
    written += std::size_t(n);
  }
  // The time starts once the whole command is written, and all the reads below share it.
  const auto deadline = Clock::now() + bound;
  for (;;) {
    // Lines that are not answers (anything else the process prints) are skipped.
    for (auto end = buffered_.find('\n'); end != std::string::npos; end = buffered_.find('\n')) {
      std::string reply = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      // The offset skips the tag and one separator: "@ok 5" gives "5", and a bare "@ok" gives an
      // empty text.
      if (reply.rfind("@ok", 0) == 0) return {true, reply.size() > 4 ? reply.substr(4) : ""};
      if (reply.rfind("@err", 0) == 0) return {false, reply.size() > 5 ? reply.substr(5) : ""};
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {false, "no answer to \"" + command + "\" in time"};
    pollfd ready{fromApp_, POLLIN, 0};
    const int n = ::poll(&ready, 1, int(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // After a timeout the loop returns to the deadline check, which gives the failed reply.
    if (n <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(fromApp_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {false, "the process ended before answering \"" + command + "\""};
    // A read can end in mid-line or hold several lines, so bytes gather here until a line break
    // completes one.
    buffered_.append(chunk, std::size_t(got));
  }
}

std::optional<int> DrivenApp::quit(std::chrono::milliseconds bound) {
  // The reply is ignored because the process may end before answering; the exit status decides.
  // The bound applies to this wait and again to the one below.
  send("quit", bound);
  if (toApp_ >= 0) ::close(toApp_);
  toApp_ = -1;
  return waitForExit(bound);
}

bool DrivenApp::signal(int number) {
  // pid_ is checked: a reaped process leaves -1 there, and kill(-1) would reach every process.
  return pid_ > 0 && ::kill(pid_, number) == 0;
}

std::optional<int> DrivenApp::waitForExit(std::chrono::milliseconds bound) {
  // A status is handed out once: after that pid_ is -1 and later calls return none.
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // A process ended by SIGKILL, signal 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    // Tested after waitpid, so even a zero bound checks the process once.
    if (Clock::now() >= deadline) return std::nullopt;
    // A child's end has no descriptor to poll here; a short pause between checks, bounded above.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string DrivenApp::logTail(std::size_t bytes) const {
  std::ifstream in(log_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // With the limit at 6000, a log of 10000 bytes loses its first 4000 and gains a leading
  // ellipsis.
  return all.size() > bytes ? "…" + all.substr(all.size() - bytes) : all;
}

}  // namespace tindrel::testing
