#pragma once

namespace tindrel::app {

// What became of an address handed to the browser.
enum class BrowserAnswer {
  opened,
  // The user closed the desktop's browser chooser: nothing opened, and nothing is to be said.
  declined,
  // No browser took it: the caller tells the user.
  noBrowser,
};

}  // namespace tindrel::app
