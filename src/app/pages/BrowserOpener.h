#pragma once

#include <QCoroTask>
#include <QUrl>

namespace tindrel::app {

// Opens a web address in the user's browser without the address ever reaching a log, standard
// error or a command line of ours: first through the desktop portal's OpenURI on the session
// bus, then through GIO's default handler on a worker thread. Reports whether either took it;
// a failure is quiet, so the caller says what the user sees.
QCoro::Task<bool> openInBrowser(QUrl url);

}  // namespace tindrel::app
