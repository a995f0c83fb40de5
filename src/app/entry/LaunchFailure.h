#pragma once

#include <QString>
#include <memory>

class QMessageBox;

namespace tindrel::app {

// The small window that tells why a launch ended without its own: a plain message with one
// button, named "tindrelLaunchFailure".
std::unique_ptr<QMessageBox> launchFailureBox(const QString& text);

// Whether windows reach a screen: not so on the offscreen and minimal platforms, where a window
// waiting for a click would wait for ever.
bool launchHasDisplay();

// Tells why this launch ends: on standard error, and, where a display is there, in the small
// window until the user closes it (a launch from a desktop has no terminal to read).
void tellLaunchFailure(const QString& text);

}  // namespace tindrel::app
