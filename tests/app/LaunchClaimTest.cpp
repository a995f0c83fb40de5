#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <cerrno>
#include <functional>
#include <future>
#include <optional>

#include "app/AppTestSupport.h"
#include "app/entry/LaunchClaim.h"
#include "app/entry/LaunchFailure.h"
#include "app/entry/ProfileLock.h"
#include "app/entry/SingleInstance.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

namespace fs = std::filesystem;

class LaunchClaimTest : public ::testing::Test {
 protected:
  fs::path profile() const { return dir_ / "data" / "Tindrel"; }
  QString socket() const { return QString::fromStdString((dir_ / "app.socket").string()); }
  std::vector<QString> sockets() const { return {socket()}; }

  // The claiming launch blocks, as a launch does; the holder needs this thread's loop meanwhile.
  LaunchClaim claimFromAnotherThread(std::vector<QString> paths, const QString& message,
                                     const platform::Clock& clock,
                                     std::optional<fs::path> folder = std::nullopt,
                                     ProfileLock::LockCall lockCall = nullptr) {
    auto claim = std::async(std::launch::async, [=, this, &clock] {
      ProfileLock lock(folder.value_or(profile()), lockCall);
      return claimProfile(lock, paths, message, clock);
    });
    EXPECT_TRUE(testing::waitUntil(
        [&] { return claim.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(60)));
    return claim.get();
  }

  testing::TempDir dir_;
};

TEST_F(LaunchClaimTest, OneHolderAtATimeAndTheLockGoesWithIt) {
  auto first = std::make_unique<ProfileLock>(profile());
  ASSERT_EQ(first->tryTake(), ProfileLock::Outcome::taken);
  EXPECT_EQ(first->tryTake(), ProfileLock::Outcome::taken);
  ProfileLock second(profile());
  EXPECT_EQ(second.tryTake(), ProfileLock::Outcome::heldElsewhere);
  first.reset();
  EXPECT_EQ(second.tryTake(), ProfileLock::Outcome::taken);

  struct stat file {};
  ASSERT_EQ(::stat((profile() / ProfileLock::kFileName).c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::stat(profile().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(LaunchClaimTest, AFreeProfileMakesTheLaunchItsOwner) {
  ProfileLock lock(profile());
  EXPECT_EQ(claimProfile(lock, sockets(), "open"), LaunchClaim::owner);
  EXPECT_TRUE(lock.held());
}

// The holder may still be coming up when a second launch arrives: whether it listens before or
// after the second one's first try, the link reaches it.
TEST_F(LaunchClaimTest, ALaunchThatLostTheProfileHandsItsLinkToTheHolder) {
  ProfileLock holder(profile());
  ASSERT_EQ(holder.tryTake(), ProfileLock::Outcome::taken);
  auto claim = std::async(std::launch::async, [this] {
    ProfileLock lock(profile());
    return claimProfile(lock, sockets(), "tindrel://pair#TD1C.x");
  });
  SingleInstance instance;
  ASSERT_TRUE(instance.listen(socket()));
  QStringList received;
  QObject::connect(&instance, &SingleInstance::messageReceived,
                   [&](const QString& m) { received << m; });
  ASSERT_TRUE(testing::waitUntil(
      [&] { return claim.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(claim.get(), LaunchClaim::handedOver);
  EXPECT_EQ(received, QStringList{"tindrel://pair#TD1C.x"});
}

// A launch during a quit: the holder no longer listens, and once it has gone the launch starts.
// Fault: the holder let go before the launch ever tried, so waiting on a holder was never tried.
TEST_F(LaunchClaimTest, ALaunchWaitingOnAHolderThatQuitsTakesTheProfile) {
  // The clock stands still, so the launch waits for as long as the holder holds; its readings
  // show how far it got: one for its deadline, then at least two per try.
  testing::ManualClock clock;
  // Declared before the holder, so that a failed step lets go of the profile before waiting here.
  std::future<LaunchClaim> claim;
  auto holder = std::make_unique<ProfileLock>(profile());
  ASSERT_EQ(holder->tryTake(), ProfileLock::Outcome::taken);
  claim = std::async(std::launch::async, [this, &clock] {
    ProfileLock lock(profile());
    return claimProfile(lock, sockets(), "open", clock);
  });
  ASSERT_TRUE(testing::waitUntil([&] { return clock.readings() >= 3; }));
  EXPECT_NE(claim.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  holder.reset();
  EXPECT_EQ(claim.get(), LaunchClaim::owner);
}

TEST_F(LaunchClaimTest, AHolderThatCannotBeReachedRefusesTheLaunchOnceTheBoundHasPassed) {
  ProfileLock holder(profile());
  ASSERT_EQ(holder.tryTake(), ProfileLock::Outcome::taken);
  // No socket at all: at once.
  EXPECT_EQ(claimFromAnotherThread({}, "open", platform::systemClock()), LaunchClaim::refused);
  // A holder that never answers: on the clock, after ten seconds and not before.
  testing::ManualClock clock;
  const auto start = clock.now();
  clock.setStepPerReading(std::chrono::milliseconds(250));
  EXPECT_EQ(claimFromAnotherThread(sockets(), "open", clock), LaunchClaim::refused);
  const auto waited = clock.now() - start;
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LE(waited, std::chrono::seconds(11));
  EXPECT_EQ(kHandOverLimit, std::chrono::seconds(10));
}

// A launch finds its owner on any of the places it may listen, the first that answers.
TEST_F(LaunchClaimTest, TheHolderIsFoundOnAnyOfItsSockets) {
  ProfileLock holder(profile());
  ASSERT_EQ(holder.tryTake(), ProfileLock::Outcome::taken);
  SingleInstance instance;
  ASSERT_TRUE(instance.listen(socket()));
  QStringList received;
  QObject::connect(&instance, &SingleInstance::messageReceived,
                   [&](const QString& m) { received << m; });
  const QString nobody = QString::fromStdString((dir_ / "nobody.socket").string());
  EXPECT_EQ(claimFromAnotherThread({nobody, socket()}, "open", platform::systemClock()),
            LaunchClaim::handedOver);
  EXPECT_EQ(received, QStringList{"open"});
}

int flockOnAFileSystemWithoutLocks(int, int) {
  errno = ENOLCK;
  return -1;
}
int flockNotSupported(int, int) {
  errno = EOPNOTSUPP;
  return -1;
}
int flockFailingWithAnIoError(int, int) {
  errno = EIO;
  return -1;
}

// Fault: any lock file that could not be used (one another user left, a folder that cannot be
// written) let the launch run without the guard, so two launches both ran on the profile.
TEST_F(LaunchClaimTest, OnlyAFileSystemWithoutLocksRunsUnguarded) {
  const struct {
    const char* what;
    // Makes the fault in the profile folder; may stand in for the lock call.
    std::function<void(const fs::path&)> prepare;
    ProfileLock::LockCall lockCall;
    bool rootIsRefusedToo;
    LaunchClaim alone;
  } cases[] = {
      {"no locks (ENOLCK)", [](const fs::path&) {}, &flockOnAFileSystemWithoutLocks, true,
       LaunchClaim::owner},
      {"no locks (EOPNOTSUPP)", [](const fs::path&) {}, &flockNotSupported, true,
       LaunchClaim::owner},
      {"a lock refused for another reason", [](const fs::path&) {}, &flockFailingWithAnIoError,
       true, LaunchClaim::lockFailed},
      {"a folder in the lock file's place",
       [](const fs::path& p) { fs::create_directories(p / ProfileLock::kFileName); }, nullptr, true,
       LaunchClaim::lockFailed},
      {"a link in the lock file's place",
       [](const fs::path& p) {
         fs::create_directories(p);
         fs::create_symlink(p / "elsewhere", p / ProfileLock::kFileName);
       },
       nullptr, true, LaunchClaim::lockFailed},
      {"a lock file this user cannot open",
       [](const fs::path& p) {
         fs::create_directories(p);
         testing::writeFile(p / ProfileLock::kFileName, {});
         fs::permissions(p / ProfileLock::kFileName, fs::perms::none);
       },
       nullptr, false, LaunchClaim::lockFailed},
      {"a folder this user cannot write",
       [](const fs::path& p) {
         fs::create_directories(p);
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec);
       },
       nullptr, false, LaunchClaim::lockFailed},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.rootIsRefusedToo && ::geteuid() == 0) continue;
    const fs::path folder = dir_ / std::to_string(index++) / "Tindrel";
    c.prepare(folder);
    {
      ProfileLock lock(folder, c.lockCall);
      EXPECT_EQ(claimProfile(lock, sockets(), "open"), c.alone);
      if (c.alone == LaunchClaim::lockFailed) {
        EXPECT_EQ(lock.failedPath(), folder / ProfileLock::kFileName);
        const QString text = lockFailureText(lock);
        EXPECT_TRUE(text.contains(QString::fromStdString(lock.failedPath().string())))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith("then start Tindrel again.")) << text.toStdString();
      }
    }
    // A running Tindrel that answers still takes the launch, whatever the lock.
    SingleInstance instance;
    ASSERT_TRUE(instance.listen(socket()));
    EXPECT_EQ(
        claimFromAnotherThread(sockets(), "open", platform::systemClock(), folder, c.lockCall),
        LaunchClaim::handedOver);
    fs::permissions(folder, fs::perms::owner_all);
  }
}

// Fault: the folder was taken as spelt, so a data folder reached through a link gave the lock
// and the hand-off of one profile two names.
TEST_F(LaunchClaimTest, TheProfileFolderIsResolvedThroughLinks) {
  fs::create_directories(dir_ / "data");
  fs::create_symlink(dir_ / "data", dir_ / "linked");
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  const fs::path real = fs::canonical(dir_ / "data") / "Tindrel";
  for (const fs::path& spelling :
       {dir_ / "data", dir_ / "linked", dir_ / "linked" / "", dir_ / "linked" / "." / ""}) {
    SCOPED_TRACE(spelling.string());
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(spelling.string()));
    EXPECT_EQ(ProfileLock::profileFolder(), real);
  }
  qputenv("XDG_DATA_HOME", saved);
}

TEST_F(LaunchClaimTest, ALaunchFailureIsASmallWindowWithItsText) {
  EXPECT_FALSE(launchHasDisplay());
  const auto box = launchFailureBox(QString::fromLatin1(kProfileInUseText));
  EXPECT_EQ(box->objectName(), "tindrelLaunchFailure");
  EXPECT_EQ(box->windowTitle(), "Tindrel");
  EXPECT_EQ(box->text(), QString::fromLatin1(kProfileInUseText));
  EXPECT_EQ(box->buttons().size(), 1);
  box->show();
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(testing::waitUntil([&] { return !box->isVisible(); }));
}

}  // namespace
}  // namespace tindrel::app
