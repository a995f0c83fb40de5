#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QQuickItem;
class QQuickWindow;

namespace tindrel::app {
class WindowHost;
}

namespace tindrel::testing {

class ScriptedFileDialogs;

// Drives the application's window from line commands, one answer line per command, so a test in
// another process can act on the real window as a user would. Items are found by objectName
// among those shown, narrowed by `property=value` filters (a row repeated per device by
// `deviceName=…`).
//
//   ping                                  @ok pong
//   count NAME [filters]                  @ok <how many are shown>
//   get NAME PROPERTY [filters]           @ok <the first one's property>
//   list NAME PROPERTY [filters]          @ok <every shown one's property, tab-separated>
//   click NAME [filters]                  a mouse click on its centre (it must be enabled)
//   type NAME TEXT [filters]              focuses it and types TEXT key by key (\b: Backspace)
//   set NAME PROPERTY VALUE [filters]     writes a property
//   key KEY                               presses Escape, Return, Tab, Backspace or Ctrl+Q in the
//                                         window
//   wait MS NAME [filters]                until one is shown, for at most MS milliseconds
//   waitgone MS NAME [filters]            until none is shown
//   waitcount MS N NAME [filters]         until exactly N are shown
//   dialog [PATH...]                      the next file dialog's answer (none: cancelled)
//   clipboard TEXT                        puts TEXT on the clipboard, as a copy elsewhere would
//   dump                                  the shown named items with their texts
//   quit                                  quits the application
//
// Tokens are separated by spaces; "double quotes" hold spaces, with \" \\ \n and \b inside. Answers
// are "@ok …" or "@err …" on one line (newlines escaped). Everything runs on the GUI thread and
// never blocks it: input is read as it arrives and a wait polls on a timer. Input is bounded:
// a longer line than kMaxLine or more than kMaxQueued pending commands is refused; the end of
// the input quits the application, so a test that dies leaves no process behind.
class WindowDriver : public QObject {
  Q_OBJECT

 public:
  static constexpr qsizetype kMaxLine = 64 * 1024;
  static constexpr std::size_t kMaxQueued = 256;
  static constexpr int kMaxWaitMs = 120'000;
  static constexpr int kPollMs = 20;

  WindowDriver(app::WindowHost& host, ScriptedFileDialogs& dialogs, int input, int output,
               QObject* parent = nullptr);
  ~WindowDriver() override;

  // Splits a command line into tokens; false when a quote is left open.
  static bool tokenize(const QString& line, QStringList& tokens);

 private:
  struct Filter {
    QString property;
    QString value;
  };

  void readInput();
  void runQueued();
  void run(const QString& line);
  void answer(bool ok, const QString& text);

  QQuickWindow* window() const;
  // The shown objects named `name` that pass the filters, in the window's visual order.
  std::vector<QObject*> matches(const QString& name, const std::vector<Filter>& filters) const;
  QString click(QObject* object);
  QString type(QObject* object, const QString& text);
  QString dump() const;
  void startWait(int ms, std::function<bool()> condition, std::function<QString()> describe);
  void pollWait();

  app::WindowHost& host_;
  ScriptedFileDialogs& dialogs_;
  int input_;
  int output_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QByteArray pending_;
  bool skippingLongLine_ = false;
  std::deque<QString> queued_;
  bool busy_ = false;

  QTimer waitTimer_;
  QElapsedTimer waitClock_;
  int waitLimitMs_ = 0;
  std::function<bool()> waitCondition_;
  std::function<QString()> waitDescribe_;
};

}  // namespace tindrel::testing
