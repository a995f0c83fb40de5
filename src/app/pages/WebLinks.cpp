/*
 * Maps the name of a pressed link to a page address, hands that address to a replaceable opener
 * coroutine, and keeps one failure line for the link whose page no browser took. A press runs from
 * open through pageAt to openTask, which awaits the answer and reports through setFailure. A press
 * counter decides whether a late answer may still write that line.
 */
#include "app/pages/WebLinks.h"

#include <QPointer>
#include <utility>

#include "app/pages/BrowserOpener.h"

namespace tindrel::app {

namespace {

struct LinkPlace {
  const char* place;
  WebLinks::Page page;
};

constexpr LinkPlace kPlaces[] = {
    {"macGetTindrelLink", WebLinks::Page::product},
    {"macProductWebPage", WebLinks::Page::product},
    {"macWelcomeGetTindrel", WebLinks::Page::product},
    {"macPrivacyLink", WebLinks::Page::privacy},
};

}  // namespace

std::optional<WebLinks::Page> WebLinks::pageAt(const QString& place) {
  for (const LinkPlace& link : kPlaces) {
    if (place == QLatin1String(link.place)) return link.page;
  }
  return std::nullopt;
}

QString WebLinks::noBrowserText(Page page, const QUrl& address) {
  const QString shown = address.toDisplayString();
  switch (page) {
    case Page::product:
      return QStringLiteral("No browser could open the Tindrel web page. Visit %1 on another "
                            "device instead.")
          .arg(shown);
    case Page::privacy:
      return QStringLiteral("No browser could open the help and privacy page. Visit %1 on "
                            "another device instead.")
          .arg(shown);
  }
  return {};
}

WebLinks::WebLinks(QUrl productPage, QUrl privacyPage, QObject* parent, Opener openURL)
    : QObject(parent),
      productPage_(std::move(productPage)),
      privacyPage_(std::move(privacyPage)),
      openURL_(std::move(openURL)) {
  // Calling an empty std::function throws, so openURL_ must hold a callable.
  if (!openURL_) {
    openURL_ = &openInBrowser;
  }
}

QUrl WebLinks::address(Page page) const {
  return page == Page::product ? productPage_ : privacyPage_;
}

void WebLinks::setOpener(Opener openURL) {
  openURL_ = openURL ? std::move(openURL) : Opener(&openInBrowser);
}

void WebLinks::open(const QString& place) {
  const std::optional<Page> page = pageAt(place);
  if (!page) {
    return;
  }
  setFailure({}, {});
  // The coroutine starts at once, and dropping its task does not cancel it.
  QCoro::Task<void> task = openTask(place, *page);
  Q_UNUSED(task);
}

void WebLinks::setFailure(const QString& place, const QString& text) {
  if (place == failedPlace_ && text == failure_) {
    return;
  }
  failedPlace_ = place;
  failure_ = text;
  emit failureChanged();
}

// Runs to its end even when the window goes; the links are held weakly.
QCoro::Task<void> WebLinks::openTask(QString place, Page page) {
  QPointer<WebLinks> self(this);
  const quint64 press = ++presses_;
  const QUrl url = address(page);
  // A local copy keeps the callable and its captures alive across the wait, even if setOpener
  // replaces it or this object is destroyed.
  const Opener open = openURL_;
  QCoro::Task<BrowserAnswer> opening = open(url);
  const BrowserAnswer answer = co_await std::move(opening);
  // self is tested before presses_ is read. If press 2 comes while press 1 waits, presses_ is 2
  // and answer 1 is dropped.
  if (self && answer == BrowserAnswer::noBrowser && press == self->presses_) {
    self->setFailure(place, noBrowserText(page, url));
  }
}

}  // namespace tindrel::app
