#pragma once

namespace tindrel::app {

// Hands `uri` to the desktop's default handler of its scheme (GIO's choice, from the user's
// MIME associations) and reports whether one was started. Writes nothing anywhere, also on
// failure. Blocks while the handler is looked up and spawned: call it off the GUI thread.
bool launchDefaultHandler(const char* uri);

}  // namespace tindrel::app
