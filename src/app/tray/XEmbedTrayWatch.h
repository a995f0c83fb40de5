#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>
#include <cstdint>

struct xcb_connection_t;

namespace tindrel::app {

// Follows the owner of the X11 system tray selection of the display's screen: the window of an
// XEmbed tray (LXDE's panel, i3bar, tint2, trayer). The X server tells Qt's own connection to the
// display of every change of that owner, a tray starting, ending or taking over from another, so
// nothing polls. Without an X11 display (Wayland, the offscreen platform) there is never a tray.
class XEmbedTrayWatch : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit XEmbedTrayWatch(QObject* parent = nullptr);
  ~XEmbedTrayWatch() override;

  // Starts following, once; the owner there is now is read at once.
  void start();
  // Whether an X11 display is followed at all.
  bool following() const { return connection_ != nullptr; }
  bool hasTray() const { return owner_ != 0; }
  // The tray's selection window; 0 without a tray.
  std::uint32_t owner() const { return owner_; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 signals:
  // A tray came or went, or one tray took over from another.
  void ownerChanged();

 private:
  void setOwner(std::uint32_t owner);

  xcb_connection_t* connection_ = nullptr;
  std::uint32_t selection_ = 0;
  std::uint8_t notifyEventType_ = 0;
  std::uint32_t owner_ = 0;
  bool started_ = false;
};

}  // namespace tindrel::app
