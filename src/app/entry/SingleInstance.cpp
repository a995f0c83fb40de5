#include "app/entry/SingleInstance.h"

#include <sys/un.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>

#include "platform/Log.h"

namespace tindrel::app {

namespace {

constexpr char kAccepted = '1';
const QString kProfileSocketName = QStringLiteral("instance.socket");

}  // namespace

SingleInstance::Received SingleInstance::readMessage(QByteArrayView bytes) {
  // A line longer than the wire allows is refused whole, never cut down to a message.
  const QByteArrayView window = bytes.first(std::min(bytes.size(), kMaxMessage));
  const qsizetype end = window.indexOf('\n');
  if (end < 0) {
    return {
        window.size() >= kMaxMessage ? Received::Kind::refused : Received::Kind::incomplete, {}, 0};
  }
  return {Received::Kind::message, QString::fromUtf8(window.first(end).trimmed()), end + 1};
}

QByteArray SingleInstance::lineOf(const QString& message) {
  QByteArray line = message.toUtf8();
  if (line.size() >= kMaxMessage || line.contains('\n')) {
    line = kOpenMessage.toUtf8();
  }
  line.append('\n');
  return line;
}

std::optional<QString> SingleInstance::socketPath(const std::filesystem::path& profileFolder) {
  const QString profile = QString::fromStdString(profileFolder.string());
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  QString path;
  if (runtime.isEmpty()) {
    path = QDir(profile).filePath(kProfileSocketName);
  } else {
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(QDir(profile).absolutePath()),
                                 QCryptographicHash::Sha256)
            .left(8)
            .toHex();
    path = QDir(QString::fromLocal8Bit(runtime))
               .filePath(QStringLiteral("tindrel-%1.socket").arg(QString::fromLatin1(digest)));
  }
  // A longer path would be cut short by the kernel and name some other socket.
  if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
    return std::nullopt;
  }
  return path;
}

bool SingleInstance::forward(const QString& path, const QString& message,
                             std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(int(deadline.remainingTime()))) {
    return false;
  }
  socket.write(lineOf(message));
  if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) {
    return false;
  }
  while (socket.bytesAvailable() < 1) {
    if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) {
      return false;
    }
  }
  char reply = 0;
  return socket.getChar(&reply) && reply == kAccepted;
}

// The server is a child as well as a member, so it moves along when this moves to another thread.
SingleInstance::SingleInstance(QObject* parent) : QObject(parent), server_(this) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

bool SingleInstance::listen(const QString& path) {
  // Someone answers there: another instance runs. (QLocalServer would replace its socket.)
  QLocalSocket probe;
  probe.connectToServer(path);
  if (probe.waitForConnected(int(kConnectionDeadline.count()))) {
    return false;
  }
  // Nobody answers: nothing is there, or a crashed run left its socket behind.
  QLocalServer::removeServer(path);
  if (!server_.listen(path)) {
    platform::log(platform::LogCategory::app, platform::LogLevel::warning,
                  "single instance: cannot listen: " + server_.errorString().toStdString());
    return false;
  }
  return true;
}

void SingleInstance::acceptConnections() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kConnectionDeadline, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      const Received received = readMessage(socket->peek(kMaxMessage));
      if (received.kind != Received::Kind::message) {
        if (received.kind == Received::Kind::refused) {
          socket->abort();
        }
        return;
      }
      socket->skip(received.length);
      socket->putChar(kAccepted);
      socket->flush();
      socket->disconnectFromServer();
      emit messageReceived(received.message);
    });
  }
}

}  // namespace tindrel::app
