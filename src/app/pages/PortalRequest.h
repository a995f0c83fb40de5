#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <optional>

namespace tindrel::app {

// One request of the desktop portal (org.freedesktop.portal.Request). A portal call answers at
// once with the request's object path; what became of the request comes later, in that object's
// Response signal. Made before the call, with the handle token the call then passes, so an answer
// that comes before the call's own reply is not missed; the portal's answers on other paths are
// kept too (a few), for a portal that names its request itself. Gives up when no answer came
// within `bound` of its making.
class PortalRequest : public QObject {
  Q_OBJECT

 public:
  static constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
  static constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
  // The Response codes: done, cancelled by the user, ended another way.
  static constexpr uint kSuccess = 0;
  static constexpr uint kCancelled = 1;
  static constexpr uint kOther = 2;

  PortalRequest(QDBusConnection bus, std::chrono::milliseconds bound, QObject* parent = nullptr);
  ~PortalRequest() override;
  PortalRequest(const PortalRequest&) = delete;
  PortalRequest& operator=(const PortalRequest&) = delete;

  // The call's "handle_token" option: a fresh name for each request.
  const QString& handleToken() const { return token_; }
  // Where the portal puts a request made with the token by this connection.
  const QString& expectedPath() const { return paths_.front(); }
  // Watches the path the call answered with too: portals older than handle tokens name their own.
  void follow(const QString& path);

  // Whether the answer came or the wait ended; `finished` has been sent then.
  bool isFinished() const { return finished_; }
  // The portal's answer; none when it gave none within the bound.
  std::optional<uint> response() const { return response_; }
  // Stops the wait at once, without an answer.
  void giveUp();
  // Asks the portal to end the request (a chooser it shows, say) at the path it answered with, or
  // else at the expected one; the answer is not awaited.
  void close();

 signals:
  void finished();

 private slots:
  void answer(uint response, const QVariantMap& results, const QDBusMessage& message);

 private:
  void finish(std::optional<uint> response);

  QDBusConnection bus_;
  QString token_;
  QList<QString> paths_;
  // Answers on paths not (yet) ours, by path.
  QHash<QString, uint> otherAnswers_;
  QTimer bound_;
  bool finished_ = false;
  std::optional<uint> response_;
};

}  // namespace tindrel::app
