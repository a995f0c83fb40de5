/*
 * Builds the application's long-lived objects, wires them together and takes them down in a fixed
 * order. The account's link state flows through a lambda into the transfer port's values, and the
 * window and tray read that port through plain pointers. The tray's requests go the other way, to
 * the window or out as quitRequested. start() shows the interface and begins the account monitor;
 * handleMessage() then serves messages handed to the running application.
 */
#include "app/TindrelAppDelegate.h"

#include <QCoroTask>
#include <chrono>
#include <filesystem>

#include "account/link/MacAccount.h"
#include "account/link/MacDeviceAccountAPI.h"
#include "app/PlainTransferPort.h"
#include "app/SingleInstance.h"
#include "app/Thumbnails.h"
#include "app/TrayMenu.h"
#include "app/WindowHost.h"
#include "platform/Log.h"
#include "platform/http/CurlHttpClient.h"
#include "platform/keychain/Keychain.h"

namespace tindrel::app {

namespace {

// The account service answers within 20 s or counts as failed.
constexpr std::chrono::seconds kAccountTimeout{20};

QUrl accountBase(const LaunchOptions& options) {
  if (options.accountServiceURL) {
    const QUrl url(*options.accountServiceURL);
    // All three parts must hold and the path must match exactly, so the same address without its
    // final slash is refused. A refused option is logged and the configured base used, rather than
    // the launch failing.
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
  // A client of our own is made only to carry the extra CA file; otherwise services.http keeps its
  // default.
  if (options.trustedCAFile) {
    platform::http::CurlHttpClientOptions http;
    http.caFile = std::filesystem::path(options.trustedCAFile->toStdString());
    http.connectTimeout = kAccountTimeout;
    http.idleTimeout = kAccountTimeout;
    http.transferTimeout = kAccountTimeout;
    services.http = std::make_shared<platform::http::CurlHttpClient>(http);
  }
  return account::MacDeviceAccountAPI(account::AccountEnvironment::production,
                                      accountBase(options), services);
}

}  // namespace

TindrelAppDelegate::TindrelAppDelegate(const LaunchOptions& options,
                                       std::shared_ptr<platform::keychain::Keychain> keychain,
                                       QObject* parent)
    : QObject(parent), options_(options) {
  account_ = std::make_unique<account::MacAccount>(accountClient(options_), std::move(keychain));
  transfers_ = std::make_unique<PlainTransferPort>();
  PlainTransferPort::Values values = transfers_->values();
  // A relay origin among the launch options turns local network mode off; without one it is on.
  values.localNetworkMode = !options_.relayOrigin.has_value();
  transfers_->setValues(values);
  const auto followAccount = [this] {
    PlainTransferPort::Values next = transfers_->values();
    // Both conditions are read afresh on either signal, so the order in which they arrive does not
    // matter. Linked but not yet verified still gives true, and setWirelessReceive goes on
    // ignoring the switch.
    next.wirelessRequiresPlan = !(account_->linked() && account_->linkVerified());
    transfers_->setValues(next);
  };
  connect(account_.get(), &account::MacAccount::linkedChanged, this, followAccount);
  connect(account_.get(), &account::MacAccount::linkVerifiedChanged, this, followAccount);

  thumbnails_ = std::make_unique<ThumbnailService>();
  ThumbnailService::setShared(thumbnails_.get());
  // The window gets plain pointers to objects owned here, so they are made before it and must
  // outlive it.
  host_ = std::make_unique<WindowHost>(transfers_.get(), account_.get(), &preferences_,
                                       thumbnails_.get());
  tray_ = std::make_unique<TrayMenu>(transfers_.get());
  connect(tray_.get(), &TrayMenu::openWindowRequested, host_.get(), &WindowHost::show);
  connect(tray_.get(), &TrayMenu::quitRequested, this, &TindrelAppDelegate::quitRequested);
}

TindrelAppDelegate::~TindrelAppDelegate() {
  // The stop is requested while the account still exists. The tray and window go next because they
  // hold pointers to the rest, and the shared thumbnail pointer is cleared before its service is
  // destroyed.
  stop_.request_stop();
  tray_.reset();
  host_.reset();
  ThumbnailService::setShared(nullptr);
  thumbnails_.reset();
  transfers_.reset();
  account_.reset();
}

TransferPort* TindrelAppDelegate::transfers() const { return transfers_.get(); }

void TindrelAppDelegate::start() {
  tray_->show();
  host_->show();
  if (options_.screenshotPath) {
    host_->saveScreenshotAfterNextFrame(*options_.screenshotPath);
  }
  if (options_.openedURL) {
    host_->openURL(*options_.openedURL);
  }
  // The token comes from stop_, on which the destructor requests a stop before releasing the
  // account.
  QCoro::Task<void> monitor = account_->monitor(stop_.get_token());
  Q_UNUSED(monitor);
}

void TindrelAppDelegate::handleMessage(const QString& message) {
  // Any text other than the exact open message is taken as a URL.
  if (message == SingleInstance::kOpenMessage) {
    host_->show();
  } else {
    host_->openURL(message);
  }
}

}  // namespace tindrel::app
