#include "app/pages/BrowserOpener.h"

#include <QCoroDBusPendingReply>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

#include "app/pages/DefaultBrowser.h"
#include "app/pages/PortalRequest.h"

namespace tindrel::app {

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kOpenURIInterface = QStringLiteral("org.freedesktop.portal.OpenURI");
// The call itself answers at once; portals older than request handles answered only after the
// user had picked a browser.
constexpr int kPortalCallTimeoutMs = 25000;

// Whether the portal reports that a handler took the address. Its call's answer only says that a
// request was made: with no browser installed the request ends with a failure afterwards.
QCoro::Task<bool> openThroughPortal(QDBusConnection bus, QString address,
                                    std::chrono::milliseconds bound) {
  PortalRequest request(bus, bound);
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::kPortalService),
                                     kPortalPath, kOpenURIInterface, QStringLiteral("OpenURI"));
  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), request.handleToken());
  call << QString() << address << options;
  QDBusPendingReply<QDBusObjectPath> reply = bus.asyncCall(call, kPortalCallTimeoutMs);
  reply = co_await reply;
  if (reply.isError()) {
    co_return false;
  }
  request.follow(reply.value().path());
  if (!request.isFinished()) {
    co_await qCoro(&request, &PortalRequest::finished);
  }
  if (!request.response()) {
    // Whatever it still shows would open a browser after we went on without it.
    request.close();
    co_return false;
  }
  co_return *request.response() == PortalRequest::kSuccess;
}

}  // namespace

BrowserRoutes BrowserRoutes::desktop() {
  BrowserRoutes routes;
  routes.defaultHandler = [](const QByteArray& address) {
    return launchDefaultHandler(address.constData());
  };
  return routes;
}

QCoro::Task<bool> openInBrowser(QUrl url) {
  return openInBrowserThrough(std::move(url), BrowserRoutes::desktop());
}

QCoro::Task<bool> openInBrowserThrough(QUrl url, BrowserRoutes routes) {
  const QByteArray address = url.toEncoded();
  if (address.isEmpty()) {
    co_return false;
  }
  if (routes.bus.isConnected()) {
    const bool opened = co_await openThroughPortal(routes.bus, QString::fromUtf8(address),
                                                   routes.portalAnswerBound);
    if (opened) {
      co_return true;
    }
  }
  if (!routes.defaultHandler) {
    co_return false;
  }
  QFuture<bool> launched =
      QtConcurrent::run([handler = routes.defaultHandler, address] { return handler(address); });
  co_return co_await launched;
}

}  // namespace tindrel::app
