/*
 * Passes one line of text from a later launch to the running instance over a local socket. The
 * sender's side, forward, blocks with its own deadline and needs no event loop; the receiving side
 * is driven by signals, from listen through acceptConnections to messageReceived. Both sides
 * derive the socket paths from the profile folder through the same helpers, so a change to the
 * naming must reach both. A hand-off counts only once the receiver's reply byte has arrived.
 */
#include "app/entry/SingleInstance.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>
#include <system_error>

#include "platform/Log.h"

namespace tindrel::app {

namespace {

constexpr char kAccepted = '1';
const QString kProfileSocketName = QStringLiteral("instance.socket");

// A longer path would be cut short by the kernel and name some other socket.
std::optional<QString> fitting(const QString& path) {
  // Counts encoded bytes, not characters, and leaves room for the ending zero: with a 108-byte
  // sun_path, as on Linux, 107 bytes fit.
  if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
    return std::nullopt;
  }
  return path;
}

std::optional<QString> profileSocket(const std::filesystem::path& profileFolder) {
  return fitting(QDir(QString::fromStdString(profileFolder.string())).filePath(kProfileSocketName));
}

// None where $XDG_RUNTIME_DIR is not set.
std::optional<QString> runtimeSocket(const std::filesystem::path& profileFolder) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) return std::nullopt;
  // Named after the folder itself, not the way it was reached.
  std::error_code error;
  std::filesystem::path folder = std::filesystem::weakly_canonical(profileFolder, error);
  if (error) folder = profileFolder;
  // Eight bytes of the digest make 16 hex digits, so the file name is 31 characters long however
  // deep the profile lies.
  const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(folder.string()),
                                                     QCryptographicHash::Sha256)
                                .left(8)
                                .toHex();
  return fitting(
      QDir(QString::fromLocal8Bit(runtime))
          .filePath(QStringLiteral("tindrel-%1.socket").arg(QString::fromLatin1(digest))));
}

// The runtime folder is a folder of this user's that it can make a socket in; a missing one (a
// session that has not made it, or one long gone) would leave the holder listening nowhere.
bool usableRuntimeFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  struct stat folder {};
  return !runtime.isEmpty() && ::stat(runtime.constData(), &folder) == 0 &&
         S_ISDIR(folder.st_mode) && folder.st_uid == ::geteuid() &&
         ::access(runtime.constData(), W_OK | X_OK) == 0;
}

}  // namespace

SingleInstance::Received SingleInstance::readMessage(QByteArrayView bytes) {
  // A line longer than the wire allows is refused whole, never cut down to a message.
  const QByteArrayView window = bytes.first(std::min(bytes.size(), kMaxMessage));
  const qsizetype end = window.indexOf('\n');
  // A full window without a newline can no longer become a valid line, while a shorter one may
  // still be completed by later bytes.
  if (end < 0) {
    return {
        window.size() >= kMaxMessage ? Received::Kind::refused : Received::Kind::incomplete, {}, 0};
  }
  // The length includes the newline: "abc\n" gives the message "abc" and length 4.
  return {Received::Kind::message, QString::fromUtf8(window.first(end).trimmed()), end + 1};
}

QByteArray SingleInstance::lineOf(const QString& message) {
  QByteArray line = message.toUtf8();
  // A message that would not fit with its newline, or that holds one itself, is replaced by the
  // plain open message, so the receiver never gets a fragment.
  if (line.size() >= kMaxMessage || line.contains('\n')) {
    line = kOpenMessage.toUtf8();
  }
  line.append('\n');
  return line;
}

std::vector<QString> SingleInstance::listeningPaths(const std::filesystem::path& profileFolder) {
  std::vector<QString> paths;
  if (const auto runtime = runtimeSocket(profileFolder)) {
    if (usableRuntimeFolder()) {
      paths.push_back(*runtime);
    } else {
      platform::log(platform::LogCategory::app, platform::LogLevel::warning,
                    "single instance: the runtime folder is missing or not this user's; "
                    "listening in the profile's folder only");
    }
  }
  // Added even when the runtime socket is usable, so a launch started without XDG_RUNTIME_DIR can
  // still reach this instance.
  if (const auto own = profileSocket(profileFolder)) paths.push_back(*own);
  return paths;
}

std::vector<QString> SingleInstance::forwardingPaths(const std::filesystem::path& profileFolder) {
  std::vector<QString> paths;
  // The runtime folder is not checked here, unlike for listening: a socket that is not there just
  // fails to connect, and the next path is tried.
  for (const auto& path : {runtimeSocket(profileFolder), profileSocket(profileFolder)}) {
    if (path) paths.push_back(*path);
  }
  return paths;
}

bool SingleInstance::forward(const QString& path, const QString& message,
                             std::chrono::milliseconds timeout) {
  // One deadline covers connecting, writing and waiting for the reply, so the steps together stay
  // within `timeout`.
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
  // Written bytes show only that the system took them; the reply shows that the other side read a
  // whole message.
  while (socket.bytesAvailable() < 1) {
    if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) {
      return false;
    }
  }
  char reply = 0;
  return socket.getChar(&reply) && reply == kAccepted;
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

bool SingleInstance::listen(const QString& path) {
  // Someone answers there: another instance runs. (QLocalServer would replace its socket.)
  QLocalSocket probe;
  probe.connectToServer(path);
  if (probe.waitForConnected(int(kConnectionDeadline.count()))) {
    return false;
  }
  // Nobody answers: nothing is there, or a crashed run left its socket behind.
  QLocalServer::removeServer(path);
  // Each successful call adds a server owned by this object, so one instance can listen on several
  // paths.
  auto* server = new QLocalServer(this);
  // Has to be set before listen(), which creates the socket with this access.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) {
    platform::log(platform::LogCategory::app, platform::LogLevel::warning,
                  "single instance: cannot listen: " + server->errorString().toStdString());
    delete server;
    return false;
  }
  connect(server, &QLocalServer::newConnection, this,
          [this, server] { acceptConnections(server); });
  return true;
}

void SingleInstance::acceptConnections(QLocalServer* server) {
  // One signal may stand for several waiting connections, so the queue is emptied.
  while (QLocalSocket* socket = server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Drops a client that connects and never finishes its line. With the socket as context, the
    // timer is void once the socket is deleted.
    QTimer::singleShot(kConnectionDeadline, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // Peeking leaves a partial line in the buffer, so "ab" followed later by "c\n" is read as
      // one message.
      const Received received = readMessage(socket->peek(kMaxMessage));
      if (received.kind != Received::Kind::message) {
        if (received.kind == Received::Kind::refused) {
          socket->abort();
        }
        return;
      }
      socket->skip(received.length);
      // The reply goes out before the signal, so slow handling of the message does not use up the
      // sender's deadline.
      socket->putChar(kAccepted);
      socket->flush();
      socket->disconnectFromServer();
      emit messageReceived(received.message);
    });
  }
}

}  // namespace tindrel::app
