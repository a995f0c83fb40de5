#include "app/tray/XEmbedTrayWatch.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

namespace tindrel::app {

namespace {

// The selection an XEmbed tray owns on screen N is this prefix followed by N.
constexpr char kTraySelectionPrefix[] = "_NET_SYSTEM_TRAY_S";
// What Qt calls the events of its xcb connection in native event filters.
constexpr char kXcbEventType[] = "xcb_generic_event_t";
// An event the X server sends on a client's behalf has this bit set in its type.
constexpr std::uint8_t kSentEventBit = 0x80;
constexpr std::uint32_t kOwnerNotices = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// The screen Qt draws on: the one the display name picks, as Qt's own tray code takes it.
int screenNumber() {
  int display = 0;
  int screen = 0;
  char* host = nullptr;
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
    return 0;
  }
  std::free(host);
  return screen;
}

xcb_window_t rootOf(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
    if (i == number) {
      return screens.data->root;
    }
  }
  return XCB_WINDOW_NONE;
}

}  // namespace

XEmbedTrayWatch::XEmbedTrayWatch(QObject* parent) : QObject(parent) {}

XEmbedTrayWatch::~XEmbedTrayWatch() = default;

void XEmbedTrayWatch::start() {
  if (started_) {
    return;
  }
  started_ = true;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection || xcb_connection_has_error(connection)) {
    return;
  }
  // Qt agreed the extension's version on this connection already; asking again with another
  // version would change what Qt itself gets.
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) {
    return;
  }
  const int screen = screenNumber();
  const xcb_window_t root = rootOf(connection, screen);
  if (root == XCB_WINDOW_NONE) {
    return;
  }
  const QByteArray name = kTraySelectionPrefix + QByteArray::number(screen);
  const ReplyPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.constData()),
      nullptr));
  if (!atom) {
    return;
  }
  // Notices first, then the owner: a change between the two is then never missed.
  xcb_xfixes_select_selection_input(connection, root, atom->atom, kOwnerNotices);
  const ReplyPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
  if (!owner) {
    return;
  }
  connection_ = connection;
  selection_ = atom->atom;
  notifyEventType_ = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
  owner_ = owner->owner;
  QCoreApplication::instance()->installNativeEventFilter(this);
}

bool XEmbedTrayWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (!connection_ || eventType != kXcbEventType) {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & ~kSentEventBit) != notifyEventType_) {
    return false;
  }
  const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
  if (notify->selection != selection_) {
    return false;
  }
  const std::uint32_t owner =
      notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? notify->owner : 0;
  // Answered after Qt has handled the event: making a tray icon means making windows, which is
  // no work for the middle of Qt's event handling.
  QMetaObject::invokeMethod(
      this, [this, owner] { setOwner(owner); }, Qt::QueuedConnection);
  // Qt's own handling of selection notices (its clipboard) still sees the event.
  return false;
}

void XEmbedTrayWatch::setOwner(std::uint32_t owner) {
  if (owner == owner_) {
    return;
  }
  owner_ = owner;
  emit ownerChanged();
}

}  // namespace tindrel::app
