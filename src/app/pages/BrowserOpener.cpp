#include "app/pages/BrowserOpener.h"

#include <QCoroDBusPendingCall>
#include <QCoroFuture>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include "app/pages/DefaultBrowser.h"

namespace tindrel::app {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kOpenURIInterface = QStringLiteral("org.freedesktop.portal.OpenURI");
// The portal may ask the user to pick a browser before it answers.
constexpr int kPortalTimeoutMs = 25000;

}  // namespace

QCoro::Task<bool> openInBrowser(QUrl url) {
  const QByteArray address = url.toEncoded();
  if (address.isEmpty()) {
    co_return false;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kOpenURIInterface, QStringLiteral("OpenURI"));
    call << QString() << QString::fromUtf8(address) << QVariantMap();
    QDBusPendingCall pending = bus.asyncCall(call, kPortalTimeoutMs);
    co_await pending;
    if (!pending.isError()) {
      co_return true;
    }
  }
  QFuture<bool> launched =
      QtConcurrent::run([address] { return launchDefaultHandler(address.constData()); });
  co_return co_await launched;
}

}  // namespace tindrel::app
