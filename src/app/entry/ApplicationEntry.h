#pragma once

#include <QApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/entry/CommandLine.h"

namespace tindrel::controller {
class FileDialogs;
}
namespace tindrel::platform::keychain {
class Keychain;
}

namespace tindrel::app {

class TindrelAppDelegate;

// What the application runs on that a program may choose: `tindrel` passes the Secret Service and
// the desktop's dialogs; another program built from the same code may pass its own.
struct ApplicationServices {
  std::shared_ptr<platform::keychain::Keychain> keychain;
  // The open and save dialogs; none: the desktop's own.
  std::shared_ptr<controller::FileDialogs> dialogs;
  // Runs once the delegate has started, on the GUI thread, before the event loop.
  std::function<void(TindrelAppDelegate&)> started;
  // The limit of the quit's deadline, which a closing transfer model waits on for its last
  // history write and the copies being saved; none: the application's own.
  std::optional<std::chrono::milliseconds> historySettleLimit;
};

// Names and style the application; call before the QApplication is made.
void prepareApplication();

// Runs the application over `app` until it quits: hands the launch to a running instance and
// returns when one took it, else makes the delegate, listens for later launches and runs the
// loop. Returns the process's exit status.
int runApplication(QApplication& app, const LaunchOptions& options, ApplicationServices services);

}  // namespace tindrel::app
