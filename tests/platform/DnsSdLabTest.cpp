// DNS-SD over Avahi between the network lab's two daemons (netlab --avahi), and without any
// daemon at all. libdbus fixes the system bus address at its first use in a process, so the
// far daemon is driven by a child process (this binary again, running DnsSdFarSide.Serve);
// what it publishes reaches this process's browse only as real mDNS over the en2/en3 link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

#include "platform/Log.h"
#include "platform/dnssd/AvahiDnsSd.h"

namespace {

using namespace std::chrono_literals;
using tindrel::platform::LogCategory;
using tindrel::platform::LogLevel;
using tindrel::platform::dnssd::Availability;
using tindrel::platform::dnssd::Browse;
using tindrel::platform::dnssd::BrowseResult;
using tindrel::platform::dnssd::DnsSd;
using tindrel::platform::dnssd::makeAvahiDnsSd;
using tindrel::platform::dnssd::Publication;
using tindrel::platform::dnssd::TxtRecord;

constexpr auto kWait = 5s;
constexpr const char* kType = "_tindrel._tcp";
constexpr const char* kBusVariable = "DBUS_SYSTEM_BUS_ADDRESS";
constexpr std::uint32_t kNearLabAddress = 0x0A4D0101;  // 10.77.1.1 on en2
constexpr std::uint32_t kFarLabAddress = 0x0A4D0102;   // 10.77.1.2 on en3
constexpr const char* kFarSideVariable = "TINDREL_DNSSD_FAR_SIDE";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Collects what a browse reports, for waiting on from the test thread.
class Recorder {
 public:
  std::function<void(const std::vector<BrowseResult>&)> onResults() {
    return [this](const std::vector<BrowseResult>& results) {
      {
        std::lock_guard lock(mutex_);
        results_ = results;
        ++reports_;
      }
      changed_.notify_all();
    };
  }
  std::function<void()> onFailure() {
    return [this] {
      {
        std::lock_guard lock(mutex_);
        ++failures_;
      }
      changed_.notify_all();
    };
  }

  // The latest result set once `accept` holds for it, or nothing after `timeout`.
  std::optional<std::vector<BrowseResult>> waitFor(
      const std::function<bool(const std::vector<BrowseResult>&)>& accept,
      std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return accept(results_); })) {
      return std::nullopt;
    }
    return results_;
  }

  bool waitForFailure(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return failures_ > 0; });
  }

  int failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  int reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BrowseResult> results_;
  int reports_ = 0;
  int failures_ = 0;
};

// Collects the discovery warnings logged while it lives. The sink is one per process, so at
// most one of these exists at a time; lines may come from the poll thread.
class DiscoveryWarnings {
 public:
  DiscoveryWarnings() {
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }
    tindrel::platform::setLogSink(&DiscoveryWarnings::sink);
  }
  ~DiscoveryWarnings() { tindrel::platform::setLogSink(nullptr); }
  DiscoveryWarnings(const DiscoveryWarnings&) = delete;
  DiscoveryWarnings& operator=(const DiscoveryWarnings&) = delete;

  // Whether a warning that holds `text` has been logged within `timeout`.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(mutex_);
    return logged_.wait_for(lock, timeout, [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.find(text) != line.npos; });
    });
  }

  // How many warnings hold `text`.
  int count(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
      return line.find(text) != line.npos;
    }));
  }

  std::string all() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& line : lines_) {
      text += line + "\n";
    }
    return text;
  }

 private:
  static void sink(LogCategory category, LogLevel level, std::string_view message) {
    if (category != LogCategory::discovery || level != LogLevel::warning) {
      return;
    }
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    }
    logged_.notify_all();
  }

  static inline std::mutex mutex_;
  static inline std::condition_variable logged_;
  static inline std::vector<std::string> lines_;
};

std::optional<BrowseResult> named(const std::vector<BrowseResult>& results,
                                  const std::string& name) {
  const auto it = std::find_if(results.begin(), results.end(),
                               [&](const BrowseResult& r) { return r.name == name; });
  return it != results.end() ? std::optional(*it) : std::nullopt;
}

auto hasWithTxt(const std::string& name, const TxtRecord& txt) {
  return [name, txt](const std::vector<BrowseResult>& results) {
    const auto found = named(results, name);
    return found && found->txt == txt;
  };
}

auto lacks(const std::string& name) {
  return [name](const std::vector<BrowseResult>& results) { return !named(results, name); };
}

TxtRecord parsePairs(std::istream& in) {
  TxtRecord txt;
  std::string pair;
  while (in >> pair) {
    const auto eq = pair.find('=');
    txt[pair.substr(0, eq)] = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
  }
  return txt;
}

// The far side's end of the conversation: one command per line on stdin
// ("publish KEY NAME PORT k=v...", "txt KEY k=v...", "withdraw KEY", "name KEY"),
// each answered by a "reply ..." line carrying the publication's current name.
TEST(DnsSdFarSide, Serve) {
  if (env(kFarSideVariable).empty()) {
    GTEST_SKIP() << "only runs as the far side of the DnsSdLab tests";
  }
  auto dnsSd = makeAvahiDnsSd();
  std::map<std::string, std::unique_ptr<Publication>> publications;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    std::string key;
    in >> verb >> key;
    if (verb == "publish") {
      std::string name;
      std::uint16_t port = 0;
      in >> name >> port;
      publications[key] = dnsSd->publish(name, kType, "", port, parsePairs(in));
    } else if (verb == "txt" && publications.contains(key)) {
      publications[key]->setTxtRecord(parsePairs(in));
    } else if (verb == "withdraw") {
      publications.erase(key);
    }
    const auto it = publications.find(key);
    std::cout << "reply " << (it != publications.end() ? it->second->currentName() : "-")
              << std::endl;
  }
}

// Starts and talks to the far side; closing its stdin ends it and withdraws its services.
class FarSide {
 public:
  FarSide() {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);

    std::vector<std::string> environment;
    for (char** it = environ; *it != nullptr; ++it) {
      const std::string entry = *it;
      if (!entry.starts_with(std::string(kBusVariable) + "=")) {
        environment.push_back(entry);
      }
    }
    environment.push_back(std::string(kBusVariable) + "=" + env("TINDREL_NETLAB_FAR_DBUS"));
    environment.push_back(std::string(kFarSideVariable) + "=1");
    std::vector<char*> envp;
    for (auto& entry : environment) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=DnsSdFarSide.Serve";
    char* argv[] = {program.data(), filter.data(), nullptr};

    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }

  ~FarSide() {
    if (in_ >= 0) {
      ::close(in_);
    }
    if (pid_ > 0) {
      // Bounded: a far side that does not end by itself is killed rather than waited for.
      // Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
      const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
      pollfd pfd{exited, POLLIN, 0};
      const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(kWait).count();
      if (exited < 0 || ::poll(&pfd, 1, static_cast<int>(waitMs)) != 1) {
        ::kill(pid_, SIGKILL);
      }
      ::waitpid(pid_, nullptr, 0);
      if (exited >= 0) {
        ::close(exited);
      }
    }
    if (out_ >= 0) {
      ::close(out_);
    }
  }
  FarSide(const FarSide&) = delete;
  FarSide& operator=(const FarSide&) = delete;

  bool running() const { return pid_ > 0; }

  // Sends one command and gives the far publication's current name, or nothing on silence.
  std::optional<std::string> command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        const std::string reply = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (reply.starts_with("reply ")) {
          return reply.substr(6);
        }
        continue;  // gtest's own report lines
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class DnsSdLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("TINDREL_NETLAB").empty() || env("TINDREL_NETLAB_AVAHI").empty()) {
      GTEST_SKIP() << "needs the network lab with its mDNS daemons (netlab --avahi)";
    }
    near_ = makeAvahiDnsSd();
    far_ = std::make_unique<FarSide>();
    ASSERT_TRUE(far_->running());
    browse_ = near_->browse(kType, "", recorder_.onResults(), recorder_.onFailure());
  }

  void TearDown() override { EXPECT_EQ(recorder_.failures(), 0); }

  Recorder recorder_;
  std::shared_ptr<DnsSd> near_;
  std::unique_ptr<FarSide> far_;
  std::unique_ptr<Browse> browse_;
};

TEST_F(DnsSdLab, FindsServicePublishedOnTheOtherDaemonWithItsTxtRecord) {
  ASSERT_EQ(far_->command("publish a TindrelLabOne 4101 id=lab-one flag= v=1"), "TindrelLabOne");

  const TxtRecord txt{{"id", "lab-one"}, {"flag", ""}, {"v", "1"}};
  const auto results = recorder_.waitFor(hasWithTxt("TindrelLabOne", txt));
  ASSERT_TRUE(results) << "the published service never showed up with its TXT record";
  const auto found = named(*results, "TindrelLabOne");
  EXPECT_EQ(found->type, kType);
  EXPECT_EQ(found->domain, "local");
  EXPECT_GE(found->interfaceIndex, 0);
}

// Pins a browse that read the TXT record once and never noticed later changes.
TEST_F(DnsSdLab, RunningBrowseSeesTxtRecordUpdate) {
  ASSERT_TRUE(far_->command("publish a TindrelLabTxt 4102 state=idle"));
  ASSERT_TRUE(recorder_.waitFor(hasWithTxt("TindrelLabTxt", {{"state", "idle"}})));

  ASSERT_TRUE(far_->command("txt a state=busy n=2"));
  EXPECT_TRUE(recorder_.waitFor(hasWithTxt("TindrelLabTxt", {{"state", "busy"}, {"n", "2"}})))
      << "the TXT update never reached the running browse";
}

TEST_F(DnsSdLab, DestroyedPublicationDisappearsFromResults) {
  ASSERT_TRUE(far_->command("publish a TindrelLabGone 4103 k=v"));
  ASSERT_TRUE(recorder_.waitFor(hasWithTxt("TindrelLabGone", {{"k", "v"}})));

  ASSERT_TRUE(far_->command("withdraw a"));
  EXPECT_TRUE(recorder_.waitFor(lacks("TindrelLabGone")))
      << "a withdrawn service stayed in the results";
}

TEST_F(DnsSdLab, ResolvesToPublishersLabAddressAndPort) {
  ASSERT_TRUE(far_->command("publish a TindrelLabThere 4104 k=v"));
  auto here = near_->publish("Tindrel Lab Here", kType, "", 4114, {{"k", "v"}});
  const auto results = recorder_.waitFor([](const std::vector<BrowseResult>& r) {
    return hasWithTxt("TindrelLabThere", {{"k", "v"}})(r) &&
           hasWithTxt("Tindrel Lab Here", {{"k", "v"}})(r);
  });
  ASSERT_TRUE(results);

  const std::map<std::string, std::pair<std::uint32_t, std::uint16_t>> expected{
      {"TindrelLabThere", {kFarLabAddress, 4104}}, {"Tindrel Lab Here", {kNearLabAddress, 4114}}};
  for (const auto& [name, where] : expected) {
    const auto started = std::chrono::steady_clock::now();
    const auto resolved = near_->resolve(*named(*results, name), 4s);
    ASSERT_TRUE(resolved) << name << ": no resolution within 4 s";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << name;
    EXPECT_EQ(resolved->ipv4, where.first) << name;
    EXPECT_EQ(resolved->port, where.second) << name;
  }
}

// Pins a resolution that waited past its time-out for a service that had left.
TEST_F(DnsSdLab, ResolvingVanishedServiceGivesNothingWithinTimeout) {
  ASSERT_TRUE(far_->command("publish a TindrelLabVanish 4105 k=v"));
  const auto results = recorder_.waitFor(hasWithTxt("TindrelLabVanish", {{"k", "v"}}));
  ASSERT_TRUE(results);
  const BrowseResult service = *named(*results, "TindrelLabVanish");
  ASSERT_TRUE(far_->command("withdraw a"));
  ASSERT_TRUE(recorder_.waitFor(lacks("TindrelLabVanish")));

  const auto timeout = 1500ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(near_->resolve(service, timeout));
  EXPECT_LT(std::chrono::steady_clock::now() - started, timeout + 1s);
}

// Pins the lost device: Avahi does not rename on a collision, so one of two same-named
// services stayed unpublished.
TEST_F(DnsSdLab, SameNameOnTwoDaemonsListsBothUnderDistinctNames) {
  const std::string name = "TindrelLabTwin";
  auto here = near_->publish(name, kType, "", 4106, {{"who", "near"}});
  ASSERT_TRUE(recorder_.waitFor(hasWithTxt(name, {{"who", "near"}})));

  ASSERT_TRUE(far_->command("publish a " + name + " 4107 who=far"));
  const auto both = recorder_.waitFor([&](const std::vector<BrowseResult>& results) {
    std::set<std::string> names;
    for (const auto& r : results) {
      if (r.name.starts_with(name) && r.txt) {
        names.insert(r.name);
      }
    }
    return names.size() == 2;
  });
  ASSERT_TRUE(both) << "the second same-named service never became visible";
  const auto farName = far_->command("name a");
  ASSERT_TRUE(farName);
  EXPECT_NE(*farName, name);
  EXPECT_EQ(here->currentName(), name);
  ASSERT_TRUE(named(*both, *farName));
  EXPECT_EQ(named(*both, *farName)->txt, (TxtRecord{{"who", "far"}}));
  EXPECT_EQ(named(*both, name)->txt, (TxtRecord{{"who", "near"}}));
}

// Pins an Avahi layer that swallowed refusals: nothing was published and nobody learned why.
TEST_F(DnsSdLab, RefusedCallsAreLoggedWithTheCallAndAvahisReason) {
  DiscoveryWarnings warnings;
  constexpr const char* kBadType = "tindrel.tcp";  // labels must start with an underscore
  auto refused = near_->publish("TindrelLabRefused", kBadType, "", 4109, {{"k", "v"}});
  EXPECT_TRUE(
      warnings.waitFor("avahi_entry_group_add_service_strlst failed for "
                       "\"TindrelLabRefused\": Invalid service type"))
      << warnings.all();

  Recorder refusedBrowse;
  auto browse = near_->browse(kBadType, "", refusedBrowse.onResults(), refusedBrowse.onFailure());
  EXPECT_TRUE(refusedBrowse.waitForFailure(kWait));
  EXPECT_TRUE(
      warnings.waitFor("avahi_service_browser_new failed for \"tindrel.tcp\": "
                       "Invalid service type"))
      << warnings.all();
}

class DnsSdNoDaemon : public ::testing::Test {
 protected:
  // Nothing listens here, as on a machine where the bus or the daemon is not running.
  ScopedEnv bus_{kBusVariable, "unix:path=/nonexistent/tindrel-no-bus"};
};

TEST_F(DnsSdNoDaemon, EveryOperationFailsQuietlyAndQuickly) {
  const auto started = std::chrono::steady_clock::now();
  {
    auto dnsSd = makeAvahiDnsSd();
    auto publication = dnsSd->publish("Tindrel Nowhere", kType, "", 4108, {{"k", "v"}});
    ASSERT_NE(publication, nullptr);
    publication->setTxtRecord({{"k", "w"}});
    EXPECT_EQ(publication->currentName(), "Tindrel Nowhere");

    Recorder recorder;
    auto browse = dnsSd->browse(kType, "", recorder.onResults(), recorder.onFailure());
    EXPECT_TRUE(recorder.waitForFailure(2s)) << "a browse without a daemon never reported failure";

    const BrowseResult service{"Tindrel Nowhere", kType, "local", -1, std::nullopt};
    EXPECT_FALSE(dnsSd->resolve(service, 3s));
    EXPECT_EQ(recorder.failures(), 1);
    EXPECT_EQ(recorder.reports(), 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// Pins a machine without a daemon that gave no hint why nothing was ever found.
TEST_F(DnsSdNoDaemon, LogsWhichCallFailedWithAvahisReason) {
  DiscoveryWarnings warnings;
  auto dnsSd = makeAvahiDnsSd();
  Recorder recorder;
  auto browse = dnsSd->browse(kType, "", recorder.onResults(), recorder.onFailure());
  ASSERT_TRUE(recorder.waitForFailure(2s));
  EXPECT_TRUE(warnings.waitFor("avahi_client_new failed: Daemon not running")) << warnings.all();
  EXPECT_TRUE(warnings.waitFor("browsing for \"_tindrel._tcp\" failed: not connected"))
      << warnings.all();
}

// The lab's near daemon starts only when the test says (netlab --avahi-late), as on a computer
// whose avahi-daemon is started after the application.
class DnsSdLateDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("TINDREL_NETLAB_START_NEAR_AVAHI").empty()) {
      GTEST_SKIP() << "needs the network lab with a late near daemon (netlab --avahi-late)";
    }
  }

  // Reports of an availability watch, for waiting on from the test thread.
  struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Availability> seen;

    bool waitFor(Availability wanted) {
      std::unique_lock lock(mutex);
      return changed.wait_for(
          lock, kWait, [&] { return std::find(seen.begin(), seen.end(), wanted) != seen.end(); });
    }
  };
};

// Fault pinned: without a daemon at start nothing said so to the application, and what it
// started then (a browse) stayed dead after the daemon came, short of a restart.
TEST_F(DnsSdLateDaemon, ReportsTheMissingDaemonOnceAndWorksOnceItStarts) {
  DiscoveryWarnings warnings;
  auto near = makeAvahiDnsSd();
  Reports reports;
  auto watch = near->watchAvailability([&](Availability now) {
    {
      std::lock_guard lock(reports.mutex);
      reports.seen.push_back(now);
    }
    reports.changed.notify_all();
  });
  EXPECT_EQ(near->availability(), Availability::daemonNotRunning);
  // Published while nobody can hear it; it goes out by itself once the daemon is there.
  auto early = near->publish("TindrelLabEarly", kType, "", 4120, {{"k", "early"}});
  FarSide far;
  ASSERT_TRUE(far.running());
  ASSERT_TRUE(far.command("publish a TindrelLabFar 4121 k=far"));

  ASSERT_EQ(std::system(env("TINDREL_NETLAB_START_NEAR_AVAHI").c_str()), 0);
  ASSERT_TRUE(reports.waitFor(Availability::available)) << "the daemon's start went unnoticed";
  EXPECT_EQ(near->availability(), Availability::available);

  Recorder recorder;
  auto browse = near->browse(kType, "", recorder.onResults(), recorder.onFailure());
  EXPECT_TRUE(recorder.waitFor([](const std::vector<BrowseResult>& results) {
    return hasWithTxt("TindrelLabFar", {{"k", "far"}})(results) &&
           hasWithTxt("TindrelLabEarly", {{"k", "early"}})(results);
  })) << "the browse after the daemon came did not see both services";
  EXPECT_EQ(recorder.failures(), 0);
  // The wait was one state, said once, in Avahi's own words.
  EXPECT_EQ(warnings.count("Daemon not running"), 1) << warnings.all();
}

}  // namespace
