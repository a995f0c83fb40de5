#include "app/entry/TindrelAppDelegate.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>

#include "account/link/MacAccount.h"
#include "account/link/MacDeviceAccountAPI.h"
#include "account/link/StoppableSleep.h"
#include "app/entry/ProfileLock.h"
#include "app/entry/SingleInstance.h"
#include "app/files/Thumbnails.h"
#include "app/ports/MacLocalNetworkPort.h"
#include "app/ports/MacTransferPort.h"
#include "app/tray/TrayMenu.h"
#include "app/window/WindowHost.h"
#include "controller/EngineBundle.h"
#include "controller/MacTransfer.h"
#include "controller/files/DesktopWorkspace.h"
#include "controller/files/LaunchAtLogin.h"
#include "controller/files/QtFileDialogs.h"
#include "platform/Log.h"
#include "platform/dnssd/AvahiDnsSd.h"
#include "platform/http/CurlHttpClient.h"
#include "platform/keychain/Keychain.h"

namespace tindrel::app {

namespace {

// The account service answers within 20 s or counts as failed.
constexpr std::chrono::seconds kAccountTimeout{20};
// The relay: 60 s without a byte, 90 s for a whole request.
constexpr std::chrono::seconds kRelayIdleTimeout{60};
constexpr std::chrono::seconds kRelayRequestTimeout{90};
constexpr std::chrono::seconds kRefreshPeriod{1};
// How long a quit waits for the launch tasks to see their stop (a keychain read or a request
// still out can hold one); the process ends after it either way.
constexpr std::chrono::seconds kTeardownLimit{3};
// The launch tasks wait for the window's first frame at most this long: a window that is never
// drawn (on a screen that stays off) does not hold them back.
constexpr std::chrono::milliseconds kFirstFrameWait{1500};

// The model's one-second refresh, for the life of the process; measured from the end of each
// refresh, so a slow one stretches the period.
QCoro::Task<void> refreshLoop(QPointer<controller::MacTransfer> model, std::stop_token stop) {
  while (!stop.stop_requested() && model) {
    QCoro::Task<void> refresh = model->refresh();
    co_await refresh;
    QCoro::Task<void> pause = account::sleepUnlessStopped(kRefreshPeriod, stop);
    co_await pause;
  }
}

// Counts the launch tasks still running, so that teardown can let them end before the models go.
QCoro::Task<void> tracked(QCoro::Task<void> task, std::shared_ptr<int> running) {
  ++*running;
  co_await task;
  --*running;
}

QCoro::Task<void> loadOnce(QPointer<controller::MacTransfer> model) {
  if (model) {
    QCoro::Task<void> load = model->load();
    co_await load;
  }
}

QCoro::Task<void> removeAbandonedStaging(QPointer<controller::MacTransfer> model) {
  if (model) {
    QCoro::Task<void> sweep = model->removeAbandonedStaging();
    co_await sweep;
  }
}

// The desktop entry's name, which also names the entry that starts the application at sign-in.
const QString kAppId = QStringLiteral("tindrel");

std::unique_ptr<controller::MacTransfer> makeTransferModel(
    const LaunchOptions& options, account::MacAccount* account,
    std::shared_ptr<platform::keychain::Keychain> keychain,
    std::shared_ptr<controller::FileDialogs> dialogs, std::shared_ptr<platform::dnssd::DnsSd> dnssd,
    std::shared_ptr<controller::QuitDeadline> quit, const std::filesystem::path& profile) {
  controller::MacTransferSetup setup;
  setup.support = profile / "Native Mac";
  setup.quit = std::move(quit);
  setup.origin = options.relayOrigin ? controller::relayOrigin(options.relayOrigin->toStdString())
                                     : controller::configuredRelayOrigin();
  // Without dialogs and a desktop, choosing, opening, revealing and saving files do nothing.
  setup.dialogs = dialogs ? std::move(dialogs) : std::make_shared<controller::QtFileDialogs>();
  setup.workspace = std::make_shared<controller::DesktopWorkspace>();
  setup.launchAtLogin = controller::LaunchAtLogin::forThisApplication(kAppId);
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    setup.clipboard = QGuiApplication::clipboard();
  }
  platform::http::CurlHttpClientOptions http;
  http.idleTimeout = kRelayIdleTimeout;
  http.transferTimeout = kRelayRequestTimeout;
  if (options.trustedCAFile) {
    http.caFile = std::filesystem::path(options.trustedCAFile->toStdString());
  }
  core::TindrelPairedCoreConfiguration configuration;
  configuration.origin = setup.origin;
  configuration.work = setup.support;
  configuration.dnssd = std::move(dnssd);
  auto bundle = controller::makeEngineBundle(std::move(configuration),
                                             std::make_shared<platform::http::CurlHttpClient>(http),
                                             std::move(keychain));
  return std::make_unique<controller::MacTransfer>(account, std::move(bundle), std::move(setup));
}

QUrl accountBase(const LaunchOptions& options) {
  if (options.accountServiceURL) {
    const QUrl url(*options.accountServiceURL);
    if (url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
        url.path() == QLatin1String("/api/tindrel/device/")) {
      return url;
    }
    platform::log(platform::LogCategory::app, platform::LogLevel::warning,
                  "launch: --account-service is not an https device-link base; using the "
                  "configured one");
  }
  return account::MacDeviceAccountAPI::configuredBase();
}

account::MacDeviceAccountAPI accountClient(const LaunchOptions& options) {
  account::AccountClientServices services;
  if (options.trustedCAFile) {
    platform::http::CurlHttpClientOptions http;
    http.caFile = std::filesystem::path(options.trustedCAFile->toStdString());
    http.connectTimeout = kAccountTimeout;
    http.idleTimeout = kAccountTimeout;
    http.transferTimeout = kAccountTimeout;
    services.http = std::make_shared<platform::http::CurlHttpClient>(http);
  }
  return account::MacDeviceAccountAPI(account::AccountEnvironment::production, accountBase(options),
                                      services);
}

}  // namespace

TindrelAppDelegate::TindrelAppDelegate(const LaunchOptions& options,
                                       std::shared_ptr<platform::keychain::Keychain> keychain,
                                       std::shared_ptr<controller::FileDialogs> dialogs,
                                       std::shared_ptr<controller::QuitDeadline> quit,
                                       QObject* parent)
    : QObject(parent), options_(options) {
  // Every folder written below lies in the one profile folder the launch's lock guards.
  const std::filesystem::path profile =
      options_.profileFolder.empty() ? ProfileLock::profileFolder() : options_.profileFolder;
  account_ = std::make_unique<account::MacAccount>(
      accountClient(options_), keychain, QString::fromStdString((profile / "Account").string()));
  dnssd_ = platform::dnssd::makeAvahiDnsSd();
  transfer_ = makeTransferModel(options_, account_.get(), std::move(keychain), std::move(dialogs),
                                dnssd_, std::move(quit), profile);
  transfers_ = std::make_unique<MacTransferPort>(transfer_.get());
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  localNetwork_ = std::make_unique<MacLocalNetworkPort>(
      transfer_.get(), dnssd_, gui ? QGuiApplication::clipboard() : nullptr);

  thumbnails_ = std::make_unique<ThumbnailService>();
  ThumbnailService::setShared(thumbnails_.get());
  host_ = std::make_unique<WindowHost>(transfers_.get(), account_.get(), &preferences_,
                                       thumbnails_.get());
  host_->setLocalNetwork(localNetwork_.get());
  tray_ = std::make_unique<TrayMenu>(transfers_.get());
  connect(tray_.get(), &TrayMenu::openWindowRequested, host_.get(), &WindowHost::show);
  connect(tray_.get(), &TrayMenu::quitRequested, this, &TindrelAppDelegate::quitRequested);
  // The window's own Ctrl+Q, so the app can be quit where no tray shows.
  connect(host_.get(), &WindowHost::quitRequested, this, &TindrelAppDelegate::quitRequested);
}

TindrelAppDelegate::~TindrelAppDelegate() {
  stop_.request_stop();
  const QDeadlineTimer deadline(kTeardownLimit);
  while (*running_ > 0 && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  tray_.reset();
  host_.reset();
  ThumbnailService::setShared(nullptr);
  thumbnails_.reset();
  localNetwork_.reset();
  transfers_.reset();
  transfer_.reset();
  account_.reset();
}

TransferPort* TindrelAppDelegate::transfers() const { return transfers_.get(); }

void TindrelAppDelegate::start() {
  host_->show();
  if (options_.screenshotPath) {
    host_->saveScreenshotAfterNextFrame(*options_.screenshotPath);
  }
  if (options_.openedURL) {
    host_->openURL(*options_.openedURL);
  }
  // The first frame shows none of what the tray and the launch tasks bring, and their first
  // answers would lay the window out again before it is drawn; so they start behind it.
  if (!host_->window()) {
    startBehindTheWindow();
    return;
  }
  connect(host_.get(), &WindowHost::firstFrameShown, this,
          &TindrelAppDelegate::startBehindTheWindow,
          Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
  QTimer::singleShot(kFirstFrameWait, this, &TindrelAppDelegate::startBehindTheWindow);
}

void TindrelAppDelegate::startBehindTheWindow() {
  if (startedBehind_) {
    return;
  }
  startedBehind_ = true;
  tray_->show();
  QCoro::Task<void> load = tracked(loadOnce(transfer_.get()), running_);
  QCoro::Task<void> sweep = tracked(removeAbandonedStaging(transfer_.get()), running_);
  QCoro::Task<void> refresh = tracked(refreshLoop(transfer_.get(), stop_.get_token()), running_);
  QCoro::Task<void> monitor = tracked(account_->monitor(stop_.get_token()), running_);
  Q_UNUSED(load);
  Q_UNUSED(sweep);
  Q_UNUSED(refresh);
  Q_UNUSED(monitor);
}

void TindrelAppDelegate::handleMessage(const QString& message) {
  if (message == SingleInstance::kOpenMessage) {
    host_->show();
  } else {
    host_->openURL(message);
  }
}

}  // namespace tindrel::app
