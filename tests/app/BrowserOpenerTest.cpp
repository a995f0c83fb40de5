#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoroTask>
#include <QDBusConnection>
#include <QFile>
#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/double/AccountServiceDouble.h"
#include "account/link/MacAccount.h"
#include "app/AppTestSupport.h"
#include "app/pages/AccountCardPresenter.h"
#include "app/pages/BrowserOpener.h"
#include "support/InMemoryKeychain.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using testing::waitUntil;

// Everything written to standard error while it lives, kept in a file of the test's own.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~StandardErrorCapture() { restore(); }

  QByteArray finish() {
    restore();
    QFile file(QString::fromStdString(path_));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }

  std::string path_;
  int saved_ = -1;
};

// A desktop with no browser at all: no session bus (so no portal) and no MIME associations.
class NoBrowserTest : public ::testing::Test {
 protected:
  NoBrowserTest() {
    for (const char* name : kChanged) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    const std::string empty = (dir_ / "empty").string();
    std::filesystem::create_directories(empty);
    ::setenv("XDG_DATA_DIRS", empty.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", empty.c_str(), 1);
    const std::string noBus = "unix:path=" + (dir_ / "no-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
  }

  // The data folders as they were: later tests read MIME types, which Qt reloads from them
  // whenever it looks again; left empty, a text file was no longer text.
  ~NoBrowserTest() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

  std::string capturePath() const { return (dir_ / "stderr").string(); }

  static constexpr const char* kChanged[] = {"XDG_DATA_DIRS"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  testing::TempDir dir_;
};

BrowserAnswer openedNow(const QUrl& url) {
  std::optional<BrowserAnswer> result;
  auto run = [&]() -> QCoro::Task<void> {
    QCoro::Task<BrowserAnswer> opening = openInBrowser(url);
    result = co_await std::move(opening);
  };
  QCoro::Task<void> task = run();
  EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
  return result.value_or(BrowserAnswer::opened);
}

// Fault: Qt's own opener printed the whole address, linking code included, on standard error
// when no browser took it.
TEST_F(NoBrowserTest, TheSignInAddressNeverReachesStandardError) {
  const QString code = QStringLiteral("QWERTY-7K2P");
  const QUrl url(QStringLiteral("https://127.0.0.1:9/api/tindrel/device/sign-in?code=") + code);
  StandardErrorCapture capture(capturePath());
  const BrowserAnswer answer = openedNow(url);
  const QByteArray written = capture.finish();
  ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
  EXPECT_EQ(answer, BrowserAnswer::noBrowser);
  EXPECT_FALSE(written.contains(code.toUtf8())) << written.constData();
  EXPECT_FALSE(written.contains("sign-in")) << written.constData();
}

TEST_F(NoBrowserTest, TheAccountCardSaysNoBrowserOpenedAndLogsNothingOfTheCode) {
  using namespace std::chrono_literals;
  testing::ManualClock clock{std::chrono::system_clock::time_point(1'900'000'000'000ms)};
  testing::AccountServiceDouble service{clock};
  auto keychain = std::make_shared<testing::InMemoryKeychain>();
  account::MacAccount account(account::MacDeviceAccountAPI(
                                  account::AccountEnvironment::production,
                                  QUrl(QString::fromStdString(service.deviceLinkBase())),
                                  {service.client(), &clock, [] { return QStringLiteral("Lab"); }}),
                              keychain, clock);
  ASSERT_TRUE(waitUntil([&] { return !account.busy(); }));
  // The card as the application makes it: the real browser opener.
  AccountCardPresenter card(&account, clock);
  StandardErrorCapture capture(capturePath());
  card.openSignInPage();
  const bool told = waitUntil([&] { return !card.browserNotice().isEmpty(); });
  const QByteArray written = capture.finish();
  ASSERT_TRUE(told);
  EXPECT_EQ(card.browserNotice(), AccountCardPresenter::kNoBrowser);
  ASSERT_FALSE(card.code().isEmpty());
  EXPECT_FALSE(written.contains(card.code().toUtf8())) << written.constData();
  EXPECT_FALSE(written.contains(QUrl::toPercentEncoding(card.code()))) << written.constData();
}

}  // namespace
}  // namespace tindrel::app
