#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "app/AppTestSupport.h"
#include "app/entry/LaunchClaim.h"
#include "app/entry/ProfileLock.h"
#include "app/entry/SingleInstance.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

namespace fs = std::filesystem;

class LaunchClaimTest : public ::testing::Test {
 protected:
  fs::path profile() const { return dir_ / "data" / "Tindrel"; }
  QString socket() const { return QString::fromStdString((dir_ / "app.socket").string()); }

  // The claiming launch blocks, as a launch does; the holder needs this thread's loop meanwhile.
  LaunchClaim claimFromAnotherThread(std::optional<QString> path, const QString& message,
                                     std::chrono::milliseconds bound = kHandOverLimit) {
    auto claim = std::async(std::launch::async, [this, path, message, bound] {
      ProfileLock lock(profile());
      return claimProfile(lock, path, message, bound);
    });
    EXPECT_TRUE(testing::waitUntil(
        [&] { return claim.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        bound + std::chrono::seconds(10)));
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
  EXPECT_EQ(claimProfile(lock, socket(), "open"), LaunchClaim::owner);
  EXPECT_TRUE(lock.held());
}

// The holder may still be coming up when a second launch arrives: whether it listens before or
// after the second one's first try, the link reaches it.
TEST_F(LaunchClaimTest, ALaunchThatLostTheProfileHandsItsLinkToTheHolder) {
  ProfileLock holder(profile());
  ASSERT_EQ(holder.tryTake(), ProfileLock::Outcome::taken);
  auto claim = std::async(std::launch::async, [this] {
    ProfileLock lock(profile());
    return claimProfile(lock, socket(), "tindrel://pair#TD1C.x");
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
TEST_F(LaunchClaimTest, ALaunchWaitingOnAHolderThatQuitsTakesTheProfile) {
  auto holder = std::make_unique<ProfileLock>(profile());
  ASSERT_EQ(holder->tryTake(), ProfileLock::Outcome::taken);
  auto claim = std::async(std::launch::async, [this] {
    ProfileLock lock(profile());
    return claimProfile(lock, socket(), "open");
  });
  holder.reset();
  EXPECT_EQ(claim.get(), LaunchClaim::owner);
}

TEST_F(LaunchClaimTest, AHolderThatCannotBeReachedRefusesTheLaunch) {
  ProfileLock holder(profile());
  ASSERT_EQ(holder.tryTake(), ProfileLock::Outcome::taken);
  // No socket at all: at once.
  EXPECT_EQ(claimFromAnotherThread(std::nullopt, "open"), LaunchClaim::refused);
  // A holder that never answers: after the bound.
  EXPECT_EQ(claimFromAnotherThread(socket(), "open", std::chrono::milliseconds(300)),
            LaunchClaim::refused);
}

}  // namespace
}  // namespace tindrel::app
