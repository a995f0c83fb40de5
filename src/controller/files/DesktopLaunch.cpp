// GIO's headers come alone: Qt's keyword macros ("signals") clash with them.
#include "controller/files/DesktopLaunch.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace tindrel::controller {

namespace {

// The terminals GIO looks for when an application asks for one; without any of them GIO refuses
// to start it. Only newer GIO tries xdg-terminal-exec: where an older one refuses after all, the
// start fails and is reported as such.
constexpr const char* kTerminals[] = {
    "xdg-terminal-exec", "gnome-terminal", "mate-terminal", "xfce4-terminal", "tilix",
    "konsole",           "nxterm",         "color-xterm",   "rxvt",           "dtterm",
    "xterm",
};

bool aTerminalIsInstalled() {
  for (const char* terminal : kTerminals) {
    gchar* found = g_find_program_in_path(terminal);
    if (found) {
      g_free(found);
      return true;
    }
  }
  return false;
}

// Owns one reference to a GObject.
template <typename T>
class Ref {
 public:
  explicit Ref(T* object) : object_(object) {}
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

void keepPid(GDesktopAppInfo*, GPid pid, gpointer started) {
  *static_cast<std::optional<pid_t>*>(started) = pid;
}

}  // namespace

bool canLaunchDesktopFile(const std::string& desktopFile) {
  const Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(desktopFile.c_str()));
  if (!info || g_desktop_app_info_get_is_hidden(info.get())) return false;
  if (g_desktop_app_info_get_boolean(info.get(), G_KEY_FILE_DESKTOP_KEY_TERMINAL)) {
    return aTerminalIsInstalled();
  }
  return true;
}

std::optional<pid_t> launchDesktopFile(const std::string& desktopFile, const std::string& uri) {
  const Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(desktopFile.c_str()));
  if (!info) return std::nullopt;
  GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
  std::optional<pid_t> started;
  GError* error = nullptr;
  // Not reaped by GIO: the caller learns from the exit status whether the program ran.
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      info.get(), uris, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
      nullptr, &keepPid, &started, &error);
  g_list_free(uris);
  // The message may quote the file's path: it is dropped unread.
  if (error) g_error_free(error);
  if (!launched) return std::nullopt;
  // GIO names the process it started; 0 stands for one it did not name, which has nothing to reap.
  return started.value_or(0);
}

}  // namespace tindrel::controller
