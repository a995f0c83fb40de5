// GIO's headers come alone: Qt's keyword macros ("signals") clash with them.
#include "app/pages/DefaultBrowser.h"

#include <gio/gio.h>

namespace tindrel::app {

bool launchDefaultHandler(const char* uri) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  // The error's message may quote the address, which can carry a secret: it is dropped unread.
  if (error) {
    g_error_free(error);
  }
  return launched != FALSE;
}

}  // namespace tindrel::app
