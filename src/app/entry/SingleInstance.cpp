#include "app/entry/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>

#include "platform/Log.h"

namespace tindrel::app {

namespace {

constexpr char kAccepted = '1';
const QString kSocketName = QStringLiteral("tindrel-app.socket");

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

std::optional<QString> SingleInstance::socketPath() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) {
    return std::nullopt;
  }
  return QDir(QString::fromLocal8Bit(runtime)).filePath(kSocketName);
}

bool SingleInstance::forward(const QString& path, const QString& message,
                             std::chrono::milliseconds timeout) {
  QLocalSocket socket;
  socket.connectToServer(path);
  const int ms = int(timeout.count());
  if (!socket.waitForConnected(ms)) {
    return false;
  }
  socket.write(lineOf(message));
  if (!socket.waitForBytesWritten(ms)) {
    return false;
  }
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(ms)) {
      return false;
    }
  }
  char reply = 0;
  return socket.getChar(&reply) && reply == kAccepted;
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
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
