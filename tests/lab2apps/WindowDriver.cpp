/*
 * Turns lines of text read from one descriptor into actions on the window's live objects and
 * writes the answers to another. The socket notifier calls readInput, which cuts the bytes into
 * lines and queues them; runQueued hands them in order to run, which picks the action by the first
 * token. A wait cannot finish within run, so startWait sets busy_ to hold the queue back, and
 * pollWait later clears it, answers and sets the queue going again. Objects are looked up afresh
 * for each command and each poll, and no pointer to one is kept in between, because QML can delete
 * them while the event loop runs.
 */
#include "WindowDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <cerrno>

#include "ScriptedFileDialogs.h"
#include "app/window/WindowHost.h"

namespace tindrel::testing {

namespace {

// Backslashes are doubled first; done last, that step would also double the ones added for line
// breaks. A real line break becomes \n, while a backslash followed by the letter n becomes \\n, so
// a reader can tell them apart.
QString escaped(QString text) {
  text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
  return text;
}

// An item's isVisible already takes its ancestors into account. Other objects, such as popups, are
// judged by their "visible" property, and one without that property counts as shown.
bool shown(QObject* object) {
  if (auto* item = qobject_cast<QQuickItem*>(object)) {
    return item->window() && item->isVisible();
  }
  const QVariant visible = object->property("visible");
  return !visible.isValid() || visible.toBool();
}

// Gives the text that filters compare and that get and list answer with. A missing property yields
// a marker instead of an empty string, so it differs from a property that is empty.
QString propertyText(QObject* object, const QString& property) {
  const QVariant value = object->property(property.toUtf8().constData());
  if (!value.isValid()) return QStringLiteral("<no property>");
  if (value.typeId() == QMetaType::Bool) {
    return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  }
  return value.toString();
}

// Walks depth first, a parent before its children, which sets the order of the results and so
// which object counts as the first match.
void collectItems(QQuickItem* item, const QString& name, std::vector<QObject*>& found,
                  QSet<QObject*>& seen) {
  if (item->objectName() == name && !seen.contains(item)) {
    seen.insert(item);
    found.push_back(item);
  }
  for (QQuickItem* child : item->childItems()) collectItems(child, name, found, seen);
}

// Refuses negative numbers as well as text that is not an int, so the -1 that run uses as a marker
// cannot come from a command.
bool parseCount(const QString& text, int& value) {
  bool ok = false;
  value = text.toInt(&ok);
  return ok && value >= 0;
}

}  // namespace

WindowDriver::WindowDriver(app::WindowHost& host, ScriptedFileDialogs& dialogs, int input,
                           int output, QObject* parent)
    : QObject(parent), host_(host), dialogs_(dialogs), input_(input), output_(output) {
  ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
  // The descriptor has to be non-blocking by now: readInput reads until nothing is left, and on a
  // blocking one that last read would stall the GUI thread.
  notifier_ = std::make_unique<QSocketNotifier>(input_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &WindowDriver::readInput);
  waitTimer_.setInterval(kPollMs);
  connect(&waitTimer_, &QTimer::timeout, this, &WindowDriver::pollWait);
}

WindowDriver::~WindowDriver() = default;

// Quotes may open in the middle of a token, so deviceName="My phone" is the single token
// deviceName=My phone. inToken is kept apart from the token's text so that "" still yields an
// empty token. Outside quotes a backslash is an ordinary character.
bool WindowDriver::tokenize(const QString& line, QStringList& tokens) {
  tokens.clear();
  QString token;
  bool inToken = false;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted) {
      // A backslash that ends the line has nothing to escape and is kept as it is; the quote is
      // then still open, so the line is refused anyway.
      if (c == QLatin1Char('\\') && i + 1 < line.size()) {
        const QChar next = line[++i];
        token += next == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                 : next == QLatin1Char('b') ? QChar(QLatin1Char('\b'))
                                            : next;
      } else if (c == QLatin1Char('"')) {
        quoted = false;
      } else {
        token += c;
      }
    } else if (c == QLatin1Char('"')) {
      quoted = true;
      inToken = true;
    } else if (c.isSpace()) {
      if (inToken) tokens << token;
      token.clear();
      inToken = false;
    } else {
      token += c;
      inToken = true;
    }
  }
  if (inToken) tokens << token;
  return !quoted;
}

// An unfinished line stays in pending_ as bytes until a later call completes it. Decoding waits
// for the newline, so a UTF-8 character split between two reads comes out whole.
void WindowDriver::readInput() {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(input_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;  // EAGAIN: all read for now
    // A descriptor at its end stays readable, so the notifier must be switched off or it would
    // keep firing until the loop exits.
    if (got == 0) {
      // The test is gone: nobody will ask the application to quit.
      notifier_->setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        // A line that is too long is answered once, when its newline arrives, and reading resumes
        // cleanly with the next line.
        if (skippingLongLine_) {
          skippingLongLine_ = false;
          answer(false, QStringLiteral("line too long"));
        } else if (queued_.size() >= kMaxQueued) {
          // Queued lines run only after the read loop, so the limit applies to a burst even when
          // no wait is pending: of 300 lines read in one call into an empty queue, 256 are kept
          // and 44 refused.
          answer(false, QStringLiteral("too many commands waiting"));
        } else {
          queued_.push_back(QString::fromUtf8(pending_));
        }
        pending_.clear();
      } else if (!skippingLongLine_) {
        pending_ += c;
        // A line of exactly kMaxLine bytes is accepted. One byte more drops what was gathered, so
        // memory stays bounded however long the line goes on.
        if (pending_.size() > kMaxLine) {
          pending_.clear();
          skippingLongLine_ = true;
        }
      }
    }
  }
  runQueued();
}

void WindowDriver::runQueued() {
  // busy_ is tested before each line because the one just run may have started a wait; the rest
  // then stay queued until pollWait ends it.
  while (!busy_ && !queued_.empty()) {
    const QString line = queued_.front();
    queued_.pop_front();
    run(line);
  }
}

// Escaping leaves the final newline as the only one, which keeps an answer to one line. The loop
// carries on after a partial write or an interrupted call; on other errors the rest of the answer
// is dropped.
void WindowDriver::answer(bool ok, const QString& text) {
  const QByteArray line =
      (QLatin1String(ok ? "@ok " : "@err ") + escaped(text) + QLatin1Char('\n')).toUtf8();
  qsizetype written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(output_, line.constData() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += n;
  }
}

QQuickWindow* WindowDriver::window() const { return host_.window(); }

// Without a window the result is empty, so count answers 0 and waitgone is met at once. The
// pointers are for immediate use only.
std::vector<QObject*> WindowDriver::matches(const QString& name,
                                            const std::vector<Filter>& filters) const {
  std::vector<QObject*> found;
  QQuickWindow* window = this->window();
  if (!window) return found;
  QSet<QObject*> seen;
  // The visual tree holds the overlay's popups and the repeated rows; popups themselves are not
  // items and are found among the window's objects.
  collectItems(window->contentItem(), name, found, seen);
  for (QObject* object : window->findChildren<QObject*>(name)) {
    if (!seen.contains(object)) {
      seen.insert(object);
      found.push_back(object);
    }
  }
  std::vector<QObject*> kept;
  for (QObject* object : found) {
    if (!shown(object)) continue;
    bool pass = true;
    for (const Filter& filter : filters) {
      // Filters compare exact text and all of them must hold; a boolean is matched as
      // enabled=true.
      if (propertyText(object, filter.property) != filter.value) pass = false;
    }
    if (pass) kept.push_back(object);
  }
  return kept;
}

// Returns an empty string on success and the reason otherwise, as type does. The object must come
// from matches, which guarantees that an item has a window.
QString WindowDriver::click(QObject* object) {
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item) return QStringLiteral("not an item");
  if (!item->isEnabled()) return QStringLiteral("disabled");
  QQuickWindow* window = item->window();
  // Mapping to the scene accounts for the position and scale of the item and its ancestors: an
  // unscaled 100 by 40 item at (20, 10) is clicked at (70, 30).
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  if (QRectF(0, 0, window->width(), window->height()).contains(centre)) {
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return {};
  }
  // Scrolled out of the window: a button is pressed as the keyboard would.
  if (item->metaObject()->indexOfSignal("clicked()") >= 0) {
    // Invoking a signal by name emits it, so its handlers run although no press or release passes
    // through the item.
    QMetaObject::invokeMethod(item, "clicked");
    return {};
  }
  return QStringLiteral("outside the window");
}

QString WindowDriver::type(QObject* object, const QString& text) {
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item) return QStringLiteral("not an item");
  if (!item->isEnabled()) return QStringLiteral("disabled");
  QQuickWindow* window = item->window();
  window->requestActivate();
  item->forceActiveFocus(Qt::MouseFocusReason);
  // Key events go to the window, which passes them to whichever item has active focus; without
  // this check the text could land in another field.
  if (!item->hasActiveFocus()) return QStringLiteral("it does not take the keyboard focus");
  for (const QChar c : text) {
    if (c == QLatin1Char('\b')) {
      QTest::keyClick(window, Qt::Key_Backspace);
      continue;
    }
    // Characters before the refused one have already been typed. A newline is refused too; the key
    // command sends Return.
    if (c.unicode() < 0x20 || c.unicode() > 0x7e) return QStringLiteral("only ASCII can be typed");
    QTest::keyClick(window, char(c.unicode()));
  }
  return {};
}

QString WindowDriver::dump() const {
  QStringList parts;
  QQuickWindow* window = this->window();
  if (!window) return QStringLiteral("<no window>");
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    // A child of a hidden item is never visible itself, so the whole branch can be skipped.
    if (!item->isVisible()) return;
    if (!item->objectName().isEmpty()) {
      QString part = item->objectName();
      const QVariant text = item->property("text");
      if (text.isValid() && !text.toString().isEmpty()) part += '[' + text.toString() + ']';
      parts << part;
    }
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(window->contentItem());
  return parts.join(QStringLiteral("; "));
}

void WindowDriver::startWait(int ms, std::function<bool()> condition,
                             std::function<QString()> describe) {
  // A condition that already holds is answered at once, without starting the timer or holding back
  // the queue.
  if (condition()) {
    answer(true, QString());
    return;
  }
  busy_ = true;
  // A longer request is cut silently: 600000 ms becomes 120000.
  waitLimitMs_ = std::min(ms, kMaxWaitMs);
  waitCondition_ = std::move(condition);
  waitDescribe_ = std::move(describe);
  waitClock_.start();
  waitTimer_.start();
}

void WindowDriver::pollWait() {
  const bool met = waitCondition_();
  // The condition is tested before the clock, so one met at the last poll still succeeds. Timeouts
  // fall on a poll: with a limit of 50 ms and polls every 20, the answer comes at about 60.
  if (!met && waitClock_.elapsed() < waitLimitMs_) return;
  waitTimer_.stop();
  busy_ = false;
  answer(met, met ? QString() : QStringLiteral("timed out: ") + waitDescribe_());
  waitCondition_ = {};
  waitDescribe_ = {};
  // The next command runs on a fresh turn of the loop, never inside the timer's slot chain.
  QTimer::singleShot(0, this, &WindowDriver::runQueued);
}

// Each command gets one answer. A wait that is not met at once gets its answer from pollWait,
// after this has returned.
void WindowDriver::run(const QString& line) {
  QStringList tokens;
  if (!tokenize(line, tokens)) return answer(false, QStringLiteral("unclosed quote"));
  if (tokens.isEmpty()) return answer(false, QStringLiteral("empty command"));
  const QString verb = tokens.takeFirst();

  // Takes the first count tokens as arguments and requires the rest to be filters. The split is at
  // the first equals sign, so url=a=b looks for a=b in url, while =x and a bare x are refused.
  const auto positional = [&](int count, QStringList& args, std::vector<Filter>& filters) {
    if (tokens.size() < count) return false;
    args = tokens.mid(0, count);
    for (const QString& token : tokens.mid(count)) {
      const qsizetype equals = token.indexOf(QLatin1Char('='));
      if (equals <= 0) return false;
      filters.push_back({token.left(equals), token.mid(equals + 1)});
    }
    return true;
  };
  QStringList args;
  std::vector<Filter> filters;
  const QString usage = QStringLiteral("bad arguments for ") + verb;

  if (verb == QLatin1String("ping")) return answer(true, QStringLiteral("pong"));
  if (verb == QLatin1String("dump")) return answer(true, dump());
  if (verb == QLatin1String("quit")) {
    answer(true, QString());
    // The quit is left to the next turn of the loop, after the answer has been written.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return;
  }
  if (verb == QLatin1String("dialog")) {
    QList<QUrl> files;
    for (const QString& path : tokens) files << QUrl::fromLocalFile(path);
    dialogs_.queueOpen(files);
    return answer(true, QString::number(files.size()));
  }
  if (verb == QLatin1String("clipboard")) {
    // The line's own bound bounds the text.
    if (tokens.size() != 1) return answer(false, usage);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return answer(false, QStringLiteral("no clipboard"));
    clipboard->setText(tokens[0]);
    return answer(true, QString());
  }
  if (verb == QLatin1String("key")) {
    if (tokens.size() != 1) return answer(false, usage);
    static const QHash<QString, QKeyCombination> keys{
        {QStringLiteral("Escape"), QKeyCombination(Qt::Key_Escape)},
        {QStringLiteral("Return"), QKeyCombination(Qt::Key_Return)},
        {QStringLiteral("Tab"), QKeyCombination(Qt::Key_Tab)},
        {QStringLiteral("Backspace"), QKeyCombination(Qt::Key_Backspace)},
        {QStringLiteral("Ctrl+Q"), QKeyCombination(Qt::ControlModifier, Qt::Key_Q)}};
    const auto key = keys.find(tokens[0]);
    if (key == keys.end()) return answer(false, QStringLiteral("unknown key ") + tokens[0]);
    if (!window()) return answer(false, QStringLiteral("no window"));
    QTest::keyClick(window(), key->key(), key->keyboardModifiers());
    return answer(true, QString());
  }
  if (verb == QLatin1String("count")) {
    if (!positional(1, args, filters)) return answer(false, usage);
    return answer(true, QString::number(matches(args[0], filters).size()));
  }
  if (verb == QLatin1String("get")) {
    if (!positional(2, args, filters)) return answer(false, usage);
    const auto found = matches(args[0], filters);
    if (found.empty()) return answer(false, QStringLiteral("not shown: ") + args[0]);
    // A shown object that lacks the property still answers @ok, with the marker from propertyText.
    return answer(true, propertyText(found.front(), args[1]));
  }
  if (verb == QLatin1String("list")) {
    if (!positional(2, args, filters)) return answer(false, usage);
    QStringList values;
    // When nothing matches, this answers @ok with empty text, the same as a single object whose
    // property is empty; count tells them apart.
    for (QObject* object : matches(args[0], filters)) values << propertyText(object, args[1]);
    return answer(true, values.join(QLatin1Char('\t')));
  }
  if (verb == QLatin1String("click") || verb == QLatin1String("type") ||
      verb == QLatin1String("set")) {
    const int count = verb == QLatin1String("click") ? 1 : verb == QLatin1String("type") ? 2 : 3;
    if (!positional(count, args, filters)) return answer(false, usage);
    const auto found = matches(args[0], filters);
    if (found.empty()) return answer(false, QStringLiteral("not shown: ") + args[0]);
    QString failure;
    if (verb == QLatin1String("click")) {
      failure = click(found.front());
    } else if (verb == QLatin1String("type")) {
      failure = type(found.front(), args[1]);
    } else if (!found.front()->setProperty(args[1].toUtf8().constData(), args[2])) {
      // The value is passed as text for Qt to convert to the property's type. setProperty returns
      // false when that fails, or when the object declares no such property; in that case Qt still
      // stores it as a dynamic one.
      failure = QStringLiteral("cannot write ") + args[1];
    }
    return failure.isEmpty() ? answer(true, QString())
                             : answer(false, args[0] + QStringLiteral(": ") + failure);
  }
  if (verb == QLatin1String("wait") || verb == QLatin1String("waitgone") ||
      verb == QLatin1String("waitcount")) {
    const bool counted = verb == QLatin1String("waitcount");
    if (!positional(counted ? 3 : 2, args, filters)) return answer(false, usage);
    int ms = 0;
    int expected = 0;
    if (!parseCount(args[0], ms) || (counted && !parseCount(args[1], expected))) {
      return answer(false, usage);
    }
    const QString name = args.back();
    // A marker for "at least one", as opposed to an exact number.
    if (verb == QLatin1String("wait")) expected = -1;
    if (verb == QLatin1String("waitgone")) expected = 0;
    // Both lambdas copy what they use, because pollWait calls them after this function's locals
    // are gone.
    auto condition = [this, name, filters, expected] {
      const auto found = matches(name, filters).size();
      return expected < 0 ? found > 0 : found == std::size_t(expected);
    };
    auto describe = [this, name, filters] {
      return name + QStringLiteral(" shown ") + QString::number(matches(name, filters).size()) +
             QStringLiteral("; window: ") + dump();
    };
    return startWait(ms, condition, describe);
  }
  answer(false, QStringLiteral("unknown command ") + verb);
}

}  // namespace tindrel::testing
