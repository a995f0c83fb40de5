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
#include <optional>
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

// The portal's answer: a handler took the address, the user cancelled, or nothing at all (no
// portal, no browser behind it, no answer in time). Its call's answer only says that a request
// was made: with no browser installed the request ends with a failure afterwards.
QCoro::Task<std::optional<BrowserAnswer>> openThroughPortal(QDBusConnection bus, QString address,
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
    co_return std::nullopt;
  }
  request.follow(reply.value().path());
  if (!request.isFinished()) {
    co_await qCoro(&request, &PortalRequest::finished);
  }
  if (!request.response()) {
    // Whatever it still shows would open a browser after we went on without it.
    request.close();
    co_return std::nullopt;
  }
  switch (*request.response()) {
    case PortalRequest::kSuccess:
      co_return BrowserAnswer::opened;
    case PortalRequest::kCancelled:
      // The user chose not to open it; another way would open it all the same.
      co_return BrowserAnswer::declined;
    default:
      co_return std::nullopt;
  }
}

}  // namespace

BrowserRoutes BrowserRoutes::desktop() {
  BrowserRoutes routes;
  routes.defaultHandler = [](const QByteArray& address) {
    return launchDefaultHandler(address.constData());
  };
  return routes;
}

QCoro::Task<BrowserAnswer> openInBrowser(QUrl url) {
  return openInBrowserThrough(std::move(url), BrowserRoutes::desktop());
}

QCoro::Task<BrowserAnswer> openInBrowserThrough(QUrl url, BrowserRoutes routes) {
  const QByteArray address = url.toEncoded();
  if (address.isEmpty()) {
    co_return BrowserAnswer::noBrowser;
  }
  if (routes.bus.isConnected()) {
    const std::optional<BrowserAnswer> answer = co_await openThroughPortal(
        routes.bus, QString::fromUtf8(address), routes.portalAnswerBound);
    if (answer) {
      co_return *answer;
    }
  }
  if (!routes.defaultHandler) {
    co_return BrowserAnswer::noBrowser;
  }
  QFuture<bool> launched =
      QtConcurrent::run([handler = routes.defaultHandler, address] { return handler(address); });
  const bool opened = co_await launched;
  co_return opened ? BrowserAnswer::opened : BrowserAnswer::noBrowser;
}

}  // namespace tindrel::app
