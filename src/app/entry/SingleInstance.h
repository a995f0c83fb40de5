#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace tindrel::app {

// The hand-off between launches on one profile: the process that holds the profile (ProfileLock)
// listens on a local socket of that profile, in $XDG_RUNTIME_DIR (private to the user, never
// /tmp), and in the profile's own folder; a later launch hands its message (a URL to open, or
// "open") to it and exits. A socket left behind by a crashed run is
// recovered.
//
// The wire is one line of at most kMaxMessage bytes; the running instance answers "1" once it has
// taken the line, so a forwarding launch exits only when its message arrived. Each connection has
// a deadline, so a stranger that connects and stays silent holds nothing for long.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  static constexpr qsizetype kMaxMessage = 8 * 1024;
  static constexpr std::chrono::milliseconds kConnectionDeadline{3000};
  static inline const QString kOpenMessage = QStringLiteral("open");

  // What the bytes a connection has sent so far amount to: too few to end a line, one message
  // (with the count of bytes its line took, newline included), or too many to be one line.
  struct Received {
    enum class Kind { incomplete, message, refused };
    Kind kind = Kind::incomplete;
    QString message;
    qsizetype length = 0;
  };
  static Received readMessage(QByteArrayView bytes);
  // The line a launch sends for `message`; "open" when the message cannot travel as one line.
  static QByteArray lineOf(const QString& message);

  // Where the process that holds the profile in `profileFolder` listens: a socket named after the
  // profile in the runtime folder, which several profiles may share, when $XDG_RUNTIME_DIR names a
  // folder this user can use; and "instance.socket" in the profile's own folder in any case, so
  // that a launch finds it whatever its own runtime folder (none set, another, one that appeared
  // or went since). A path too long for a local socket is left out. `profileFolder` is resolved
  // as ProfileLock::profileFolder() resolves it, so every spelling of one profile names one socket.
  static std::vector<QString> listeningPaths(const std::filesystem::path& profileFolder);
  // Where a later launch looks for that process, in order: the runtime folder's socket (whenever
  // $XDG_RUNTIME_DIR is set), then the profile's own.
  static std::vector<QString> forwardingPaths(const std::filesystem::path& profileFolder);

  // Hands `message` to the running instance; true once it confirmed within `timeout`, all steps
  // together. False when none listens or it did not confirm in time.
  static bool forward(const QString& path, const QString& message,
                      std::chrono::milliseconds timeout = kConnectionDeadline);

  explicit SingleInstance(QObject* parent = nullptr);

  // Starts listening at `path` too, replacing a stale socket. False when another instance took
  // the path or it cannot be listened on.
  bool listen(const QString& path);

 signals:
  void messageReceived(const QString& message);

 private:
  // The servers are children, so they move along when this moves to another thread and go with
  // it.
  void acceptConnections(QLocalServer* server);
};

}  // namespace tindrel::app
