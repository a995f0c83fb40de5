#include "app/pages/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QRandomGenerator>
#include <utility>

namespace tindrel::app {

namespace {

const QString kRequestRoot = QStringLiteral("/org/freedesktop/portal/desktop/request/");
// The portal answers only its caller, so other paths' answers are those of our other requests.
constexpr int kOtherAnswersKept = 16;

// Unique within the connection: a counter, and a random part so a token never names another
// process's request either. Letters, digits and '_' only, as an object path element must.
QString newHandleToken() {
  static quint64 made = 0;
  return QStringLiteral("tindrel%1_%2")
      .arg(++made)
      .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

// The caller's unique bus name without its ':' and with '_' for '.', as the portal spells it.
QString senderElement(const QDBusConnection& bus) {
  QString sender = bus.baseService();
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
}

}  // namespace

PortalRequest::PortalRequest(QDBusConnection bus, std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), token_(newHandleToken()) {
  bound_.setSingleShot(true);
  connect(&bound_, &QTimer::timeout, this, [this] { finish(std::nullopt); });
  bound_.start(bound);
  paths_.append(kRequestRoot + senderElement(bus_) + QLatin1Char('/') + token_);
  // Every path: the one the call answers with is known only after its answer may have come.
  bus_.connect(QString::fromLatin1(kPortalService), QString(),
               QString::fromLatin1(kRequestInterface), QStringLiteral("Response"), this,
               SLOT(answer(uint, QVariantMap, QDBusMessage)));
}

PortalRequest::~PortalRequest() {
  bus_.disconnect(QString::fromLatin1(kPortalService), QString(),
                  QString::fromLatin1(kRequestInterface), QStringLiteral("Response"), this,
                  SLOT(answer(uint, QVariantMap, QDBusMessage)));
}

void PortalRequest::follow(const QString& path) {
  if (path.isEmpty() || paths_.contains(path)) return;
  paths_.append(path);
  const auto early = otherAnswers_.constFind(path);
  if (early != otherAnswers_.cend()) finish(*early);
}

void PortalRequest::giveUp() { finish(std::nullopt); }

void PortalRequest::close() {
  // The path the call answered with when it did, else the one it would have made.
  bus_.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), paths_.back(),
                                                QString::fromLatin1(kRequestInterface),
                                                QStringLiteral("Close")));
}

void PortalRequest::answer(uint response, const QVariantMap& results, const QDBusMessage& message) {
  Q_UNUSED(results);
  if (paths_.contains(message.path())) {
    finish(response);
  } else if (otherAnswers_.size() < kOtherAnswersKept) {
    otherAnswers_.insert(message.path(), response);
  }
}

void PortalRequest::finish(std::optional<uint> response) {
  if (finished_) return;
  finished_ = true;
  response_ = response;
  bound_.stop();
  emit finished();
}

}  // namespace tindrel::app
