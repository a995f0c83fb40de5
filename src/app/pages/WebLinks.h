#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "app/pages/BrowserAnswer.h"

namespace tindrel::app {

// The window's links to web pages ("Get Tindrel", "Help and privacy" and the like), opened the
// way the sign-in page is (the desktop portal, then GIO). When no browser takes a page, the link
// that was pressed says so beside itself, with the page's address so the user can go there
// another way; the line goes with the next press of any link.
class WebLinks : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its window")
  // The objectName of the link that no browser took; empty when none.
  Q_PROPERTY(QString failedPlace READ failedPlace NOTIFY failureChanged)
  Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)

 public:
  enum class Page { product, privacy };
  // Opens an address and says what became of it.
  using Opener = std::function<QCoro::Task<BrowserAnswer>(QUrl)>;

  // The links, by the objectName of their control, and the page each opens.
  static std::optional<Page> pageAt(const QString& place);
  // What a link says when no browser took its page at `address`.
  static QString noBrowserText(Page page, const QUrl& address);

  // `openURL` is the user's browser unless given.
  WebLinks(QUrl productPage, QUrl privacyPage, QObject* parent = nullptr, Opener openURL = {});

  QString failedPlace() const { return failedPlace_; }
  QString failure() const { return failure_; }
  QUrl address(Page page) const;
  // Opens pages with `openURL` from now on.
  void setOpener(Opener openURL);

  // Opens the page of the link named `place`; a place that names no link does nothing.
  Q_INVOKABLE void open(const QString& place);

 signals:
  void failureChanged();

 private:
  void setFailure(const QString& place, const QString& text);
  QCoro::Task<void> openTask(QString place, Page page);

  QUrl productPage_;
  QUrl privacyPage_;
  Opener openURL_;
  QString failedPlace_;
  QString failure_;
  // Only the newest press may leave a line: an older one that answers late says nothing.
  quint64 presses_ = 0;
};

}  // namespace tindrel::app
