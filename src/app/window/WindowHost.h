#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSettings>
#include <memory>
#include <optional>

#include "app/ports/TransferPort.h"
#include "app/window/DesktopMotion.h"
#include "app/window/TindrelWindow.h"

namespace tindrel::account {
class MacAccount;
}

namespace tindrel::app {

class ThumbnailService;

// The one main window: made on first show, destroyed with its view state when the user closes
// it, made again on the next show with the same models. The QML engine outlives the windows.
// Whenever the application becomes active again it re-reads what the user may have changed
// outside it: the start-at-sign-in entry and the desktop's reduce-motion setting.
class WindowHost : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 800;

  WindowHost(TransferPort* transfers, account::MacAccount* account, QSettings* preferences,
             ThumbnailService* thumbnails, QObject* parent = nullptr);
  ~WindowHost() override;

  // Makes the window when there is none, then shows it and brings it forward.
  void show();
  // Shows the window, then hands it a URL opened with the application.
  void openURL(const QString& url);
  // Closes and destroys the window, as the user's close does.
  void close();

  QQuickWindow* window() const { return window_; }
  TindrelWindow* presenter() const { return presenter_; }
  QQmlEngine& engine() { return *engine_; }

  // The local-network page's port, handed to each window made after this call.
  void setLocalNetwork(LocalNetworkPort* port) { localNetwork_ = port; }

  // Saves a picture of the window after its next drawn frame.
  void saveScreenshotAfterNextFrame(const QString& path);

 signals:
  void windowShown();
  // The window made by the last show() drew its first frame.
  void firstFrameShown();
  void windowClosed();
  void screenshotSaved(const QString& path, bool ok);
  // Ctrl+Q in the window, whatever has the focus or is open over the page.
  void quitRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void create();
  void destroyWindow();
  void applicationStateChanged(Qt::ApplicationState state);

  TransferPort* transfers_;
  LocalNetworkPort* localNetwork_ = nullptr;
  account::MacAccount* account_;
  QSettings* preferences_;
  DesktopMotion motion_;
  std::unique_ptr<QQmlEngine> engine_;
  QPointer<QQuickWindow> window_;
  QPointer<TindrelWindow> presenter_;
};

}  // namespace tindrel::app
