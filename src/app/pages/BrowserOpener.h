#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDBusConnection>
#include <QUrl>
#include <chrono>
#include <functional>

#include "app/pages/BrowserAnswer.h"

namespace tindrel::app {

// The ways to a browser, in the order they are tried.
struct BrowserRoutes {
  // Long enough for the user to pick a browser in the portal's chooser; after it the portal's
  // request is closed and the next way tried.
  static constexpr std::chrono::milliseconds kPortalAnswerBound{60'000};

  // Where the desktop portal's OpenURI is asked; not connected: the portal is skipped.
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Hands the address to the desktop's default handler and says whether one was started; called
  // on a worker thread.
  std::function<bool(const QByteArray&)> defaultHandler;
  std::chrono::milliseconds portalAnswerBound = kPortalAnswerBound;

  // The user's desktop: the session bus's portal, then GIO.
  static BrowserRoutes desktop();
};

// Opens a web address in the user's browser without the address ever reaching a log, standard
// error or a command line of ours: first through the desktop portal's OpenURI on the session
// bus, counted as opened only when the portal's request answers that a handler took it; when the
// user cancelled the portal's chooser, nothing else is tried; else (the portal failed, never
// answered or is missing) through GIO's default handler on a worker thread. A failure is quiet, so
// the caller says what the user sees.
QCoro::Task<BrowserAnswer> openInBrowser(QUrl url);
QCoro::Task<BrowserAnswer> openInBrowserThrough(QUrl url, BrowserRoutes routes);

}  // namespace tindrel::app
