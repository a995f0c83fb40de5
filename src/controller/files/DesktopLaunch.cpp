// GIO's headers come alone: Qt's keyword macros ("signals") clash with them.
#include "controller/files/DesktopLaunch.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace tindrel::controller {

namespace {

// The terminals GIO looks for when an application asks for one; without any of them GIO refuses
// to start it. Only newer GIO tries xdg-terminal-exec: where an older one refuses after all, the
// start fails and is reported as such.
constexpr const char* kTerminals[] = {
    "xdg-terminal-exec",
    "gnome-terminal",
    "mate-terminal",
    "xfce4-terminal",
    "tilix",
    "konsole",
    "nxterm",
    "color-xterm",
    "rxvt",
    "dtterm",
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

// The bus name GIO calls the application by: the desktop file's name less ".desktop", when that
// is a well-known bus name.
std::optional<std::string> applicationBusName(const std::string& desktopFile) {
  gchar* base = g_path_get_basename(desktopFile.c_str());
  std::string name(base);
  g_free(base);
  constexpr std::string_view suffix = ".desktop";
  if (!name.ends_with(suffix)) return std::nullopt;
  name.resize(name.size() - suffix.size());
  if (name.empty() || name.front() == ':' || !g_dbus_is_name(name.c_str())) return std::nullopt;
  return name;
}

// What the launch's own result said; shared with the callback, which a wait given up on may
// leave to run never.
struct ActivationAnswer {
  bool done = false;
  Activation result = Activation::failed;
};

void activationAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<ActivationAnswer>> answer(
      static_cast<std::shared_ptr<ActivationAnswer>*>(data));
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error);
  // The bus's message names the application and may quote the file: it is dropped unread.
  if (error) g_error_free(error);
  (*answer)->result = opened ? Activation::opened : Activation::failed;
  (*answer)->done = true;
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
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
      &keepPid, &started, &error);
  g_list_free(uris);
  // The message may quote the file's path: it is dropped unread.
  if (error) g_error_free(error);
  if (!launched) return std::nullopt;
  // GIO names the process it started; 0 stands for one it did not name, which has nothing to reap.
  return started.value_or(0);
}

bool launchesOverSessionBus(const std::string& desktopFile) {
  const Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(desktopFile.c_str()));
  if (!info || !g_desktop_app_info_get_boolean(info.get(), "DBusActivatable")) return false;
  if (!applicationBusName(desktopFile)) return false;
  // The same connection GIO's launch takes; after the first call it is at hand.
  const Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return static_cast<bool>(bus);
}

Activation activateDesktopFile(const std::string& desktopFile, const std::string& uri,
                               std::stop_token stop) {
  const Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(desktopFile.c_str()));
  if (!info) return Activation::failed;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto answer = std::make_shared<ActivationAnswer>();
  {
    // A stop gives up the wait rather than cancelling GIO's launch: cancelled while it looks for
    // the bus, GIO would run the program instead. The abandoned answer is never read, as this
    // context is never run again.
    const std::stop_callback wake(stop, [context] { g_main_context_wakeup(context); });
    GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
    g_app_info_launch_uris_async(G_APP_INFO(info.get()), uris, nullptr, nullptr,
                                 &activationAnswered,
                                 new std::shared_ptr<ActivationAnswer>(answer));
    g_list_free(uris);
    while (!answer->done && !stop.stop_requested()) g_main_context_iteration(context, TRUE);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return answer->done ? answer->result : Activation::cancelled;
}

}  // namespace tindrel::controller
