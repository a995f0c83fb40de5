#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QSignalSpy>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "app/AppTestSupport.h"
#include "app/entry/SingleInstance.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  QString socketPath() const { return QString::fromStdString((dir_ / "app.socket").string()); }

  // The forwarding side blocks, as a second launch does; the listening side needs this thread's
  // event loop meanwhile.
  bool forwardFromAnotherThread(const QString& message) {
    auto reply = std::async(std::launch::async, [path = socketPath(), message] {
      return SingleInstance::forward(path, message);
    });
    EXPECT_TRUE(testing::waitUntil(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return reply.get();
  }

  testing::TempDir dir_;
};

TEST_F(SingleInstanceTest, NothingListeningMeansNoForward) {
  EXPECT_FALSE(SingleInstance::forward(socketPath(), "open"));
}

TEST_F(SingleInstanceTest, AForwardedMessageReachesTheRunningInstance) {
  SingleInstance instance;
  ASSERT_TRUE(instance.listen(socketPath()));
  QSignalSpy received(&instance, &SingleInstance::messageReceived);
  EXPECT_TRUE(forwardFromAnotherThread("tindrel://pair#TD1C.code"));
  ASSERT_TRUE(testing::waitUntil([&] { return received.count() == 1; }));
  EXPECT_EQ(received.at(0).at(0).toString(), "tindrel://pair#TD1C.code");
  EXPECT_TRUE(forwardFromAnotherThread("open"));
  ASSERT_TRUE(testing::waitUntil([&] { return received.count() == 2; }));
  EXPECT_EQ(received.at(1).at(0).toString(), "open");
}

TEST_F(SingleInstanceTest, ASecondInstanceCannotTakeThePath) {
  SingleInstance first;
  ASSERT_TRUE(first.listen(socketPath()));
  SingleInstance second;
  // The kernel completes a local connection without the first one's event loop.
  EXPECT_FALSE(second.listen(socketPath()));
}

// A run that crashed left its socket file behind, and every later launch failed to start.
TEST_F(SingleInstanceTest, AStaleSocketIsRecovered) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath().toStdString();
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  SingleInstance instance;
  ASSERT_TRUE(instance.listen(socketPath()));
  QSignalSpy received(&instance, &SingleInstance::messageReceived);
  EXPECT_TRUE(forwardFromAnotherThread("open"));
  EXPECT_TRUE(testing::waitUntil([&] { return received.count() == 1; }));
}

TEST_F(SingleInstanceTest, ASilentOrFloodingStrangerIsCutOff) {
  SingleInstance instance;
  ASSERT_TRUE(instance.listen(socketPath()));
  QSignalSpy received(&instance, &SingleInstance::messageReceived);

  QLocalSocket silent;
  silent.connectToServer(socketPath());
  QLocalSocket flooding;
  flooding.connectToServer(socketPath());
  ASSERT_TRUE(testing::waitUntil([&] {
    return silent.state() == QLocalSocket::ConnectedState &&
           flooding.state() == QLocalSocket::ConnectedState;
  }));
  flooding.write(QByteArray(SingleInstance::kMaxMessage + 10, 'x'));

  // Others are served meanwhile.
  EXPECT_TRUE(forwardFromAnotherThread("open"));
  ASSERT_TRUE(testing::waitUntil([&] {
    return silent.state() == QLocalSocket::UnconnectedState &&
           flooding.state() == QLocalSocket::UnconnectedState;
  }));
  EXPECT_EQ(received.count(), 1);
}

TEST(SingleInstanceMessage, ReadsOneLineOfAtMostTheLimit) {
  using Kind = SingleInstance::Received::Kind;
  const qsizetype limit = SingleInstance::kMaxMessage;
  const struct {
    const char* what;
    QByteArray bytes;
    Kind kind;
    QString message;
    qsizetype length;
  } cases[] = {
      {"nothing yet", "", Kind::incomplete, {}, 0},
      {"a line not ended", "tindrel://pair#TD1C", Kind::incomplete, {}, 0},
      {"a line", "  open \r\n", Kind::message, "open", 9},
      {"a line and more", "a\nb\n", Kind::message, "a", 2},
      {"not UTF-8", "\xff\n", Kind::message, QString(QChar(0xFFFD)), 2},
      {"the longest line", QByteArray(limit - 1, 'x') + '\n', Kind::message,
       QString(limit - 1, u'x'), limit},
      // A line longer than the wire allows was cut to its first 8 KiB and taken as a message.
      {"a line too long, ended", QByteArray(limit, 'x') + '\n', Kind::refused, {}, 0},
      {"a line too long, not ended", QByteArray(limit, 'x'), Kind::refused, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SingleInstance::Received received = SingleInstance::readMessage(c.bytes);
    EXPECT_EQ(received.kind, c.kind);
    EXPECT_EQ(received.message, c.message);
    EXPECT_EQ(received.length, c.length);
  }
}

TEST(SingleInstanceMessage, AMessageThatCannotTravelAsOneLineOpensTheWindow) {
  EXPECT_EQ(SingleInstance::lineOf("tindrel://pair#TD1C.x"), "tindrel://pair#TD1C.x\n");
  EXPECT_EQ(SingleInstance::lineOf("two\nlines"), "open\n");
  EXPECT_EQ(SingleInstance::lineOf(QString(SingleInstance::kMaxMessage, u'x')), "open\n");
  EXPECT_EQ(SingleInstance::lineOf(QString(SingleInstance::kMaxMessage - 1, u'x')).size(),
            SingleInstance::kMaxMessage);
}

// Sets an environment variable for as long as it lives (none: unsets it).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value)
      : name_(name),
        saved_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
    if (value) {
      qputenv(name, QByteArray::fromStdString(*value));
    } else {
      qunsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      qputenv(name_, *saved_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<QByteArray> saved_;
};

// Faults: without a runtime folder there was no socket, so no launch ever found a running one;
// a runtime folder that was named but missing left the holder listening nowhere; a profile
// reached through a link was given another socket than the same profile reached directly.
TEST_F(SingleInstanceTest, TheHolderListensWhereEveryLaunchOnItsProfileLooks) {
  namespace fs = std::filesystem;
  const fs::path runtime = dir_ / "run";
  fs::create_directories(runtime);
  testing::writeFile(dir_ / "a-file", {});
  const fs::path profileA = dir_ / "a" / "Tindrel";
  const fs::path profileB = dir_ / "b" / "Tindrel";
  fs::create_directories(profileA);
  fs::create_symlink(dir_ / "a", dir_ / "link-to-a");
  const QString inProfileA = QString::fromStdString((profileA / "instance.socket").string());
  const auto runtimeName = [&](const fs::path& profile) {
    ScopedVariable variable("XDG_RUNTIME_DIR", runtime.string());
    return SingleInstance::listeningPaths(profile).front();
  };
  const QString inRuntimeA = runtimeName(profileA);
  ASSERT_TRUE(inRuntimeA.startsWith(QString::fromStdString(runtime.string()) + "/tindrel-"))
      << inRuntimeA.toStdString();
  // Two profiles on one runtime folder must not hand launches to each other; one profile however
  // spelt has one socket.
  EXPECT_NE(runtimeName(profileB), inRuntimeA);
  EXPECT_EQ(runtimeName(dir_ / "link-to-a" / "Tindrel"), inRuntimeA);
  EXPECT_EQ(runtimeName(dir_ / "a" / "." / "Tindrel"), inRuntimeA);
  // The same socket name in another runtime folder.
  const auto elsewhere = [&](const fs::path& folder) {
    return QString::fromStdString(folder.string()) +
           inRuntimeA.mid(qsizetype(runtime.string().size()));
  };

  const struct {
    const char* what;
    std::optional<std::string> runtime;
    std::vector<QString> listening;
    std::vector<QString> forwarding;
  } cases[] = {
      {"a runtime folder", runtime.string(), {inRuntimeA, inProfileA}, {inRuntimeA, inProfileA}},
      {"no runtime folder", std::nullopt, {inProfileA}, {inProfileA}},
      {"a runtime folder that is missing",
       (dir_ / "gone").string(),
       {inProfileA},
       {elsewhere(dir_ / "gone"), inProfileA}},
      {"a file named as the runtime folder",
       (dir_ / "a-file").string(),
       {inProfileA},
       {elsewhere(dir_ / "a-file"), inProfileA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedVariable variable("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(SingleInstance::listeningPaths(profileA), c.listening);
    EXPECT_EQ(SingleInstance::forwardingPaths(profileA), c.forwarding);
  }

  // A path too long for a local socket is never used: cut short, it would name another.
  ScopedVariable variable("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_TRUE(SingleInstance::listeningPaths(dir_ / std::string(120, 'x') / "Tindrel").empty());
  EXPECT_TRUE(SingleInstance::forwardingPaths(dir_ / std::string(120, 'x') / "Tindrel").empty());
}

// The holder listens on each of its sockets at once.
TEST_F(SingleInstanceTest, AMessageReachesTheInstanceOnEachOfItsSockets) {
  const QString other = QString::fromStdString((dir_ / "other.socket").string());
  SingleInstance instance;
  ASSERT_TRUE(instance.listen(socketPath()));
  ASSERT_TRUE(instance.listen(other));
  QSignalSpy received(&instance, &SingleInstance::messageReceived);
  EXPECT_TRUE(forwardFromAnotherThread("one"));
  auto reply =
      std::async(std::launch::async, [other] { return SingleInstance::forward(other, "two"); });
  ASSERT_TRUE(testing::waitUntil(
      [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(reply.get());
  ASSERT_TRUE(testing::waitUntil([&] { return received.count() == 2; }));
  EXPECT_EQ(received.at(1).at(0).toString(), "two");
}

}  // namespace
}  // namespace tindrel::app
