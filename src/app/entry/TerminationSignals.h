#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace tindrel::app {

// Turns SIGTERM, SIGINT and SIGHUP into a signal on the GUI thread, so a session logout or `kill`
// quits through the event loop and the models are torn down in order. The handler only writes a
// byte to a pipe; everything else runs on the loop.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  void terminationRequested();

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tindrel::app
