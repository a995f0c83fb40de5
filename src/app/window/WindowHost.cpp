#include "app/window/WindowHost.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>

#include "app/files/Thumbnails.h"
#include "platform/Log.h"

namespace tindrel::app {

WindowHost::WindowHost(TransferPort* transfers, account::MacAccount* account,
                       QSettings* preferences, ThumbnailService* thumbnails, QObject* parent)
    : QObject(parent),
      transfers_(transfers),
      account_(account),
      preferences_(preferences),
      engine_(std::make_unique<QQmlEngine>()) {
  engine_->addImageProvider(QStringLiteral("macthumbnail"), new ThumbnailImageProvider(thumbnails));
  // The modules' views sit in the resources' root, where Qt 6.4 does not look by default; the
  // transfer screens import the shell's views by module name from there.
  engine_->addImportPath(QStringLiteral("qrc:/"));
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::applicationStateChanged, this,
            &WindowHost::applicationStateChanged);
  }
  connect(&motion_, &DesktopMotion::changed, this, [this] {
    if (presenter_) {
      presenter_->setReducedMotion(motion_.reduced());
    }
  });
}

void WindowHost::applicationStateChanged(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) {
    return;
  }
  motion_.read();
  // Only a shown window shows the entry's state; the next window reads it when made.
  if (presenter_) {
    transfers_->readLaunchAtLogin();
  }
}

WindowHost::~WindowHost() {
  // The window's items belong to the engine, which goes right after: the window must go first.
  delete window_.data();
  delete presenter_.data();
}

void WindowHost::create() {
  auto* presenter = new TindrelWindow(transfers_, account_, preferences_, this, localNetwork_);
  QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/Tindrel/App/Main.qml")));
  // Qt 6.4 crashes when asked to create from a component that failed to load.
  QObject* root = component.isReady()
                      ? component.createWithInitialProperties(
                            {{QStringLiteral("shell"), QVariant::fromValue(presenter)}})
                      : nullptr;
  auto* window = qobject_cast<QQuickWindow*>(root);
  if (!window) {
    platform::log(platform::LogCategory::app, platform::LogLevel::warning,
                  "window: the main view did not load: " + component.errorString().toStdString());
    delete root;
    delete presenter;
    return;
  }
  presenter_ = presenter;
  window_ = window;
  presenter->setReducedMotion(motion_.reduced());
  window->installEventFilter(this);
  window->resize(kDefaultWidth, kDefaultHeight);
  connect(window, &QQuickWindow::frameSwapped, this, &WindowHost::firstFrameShown,
          Qt::SingleShotConnection);
  // The user's close hides the window; it is then destroyed with its view state.
  connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
    if (!visible) {
      QMetaObject::invokeMethod(this, &WindowHost::destroyWindow, Qt::QueuedConnection);
    }
  });
}

bool WindowHost::eventFilter(QObject* watched, QEvent* event) {
  // Seen before any item or open sheet, so the window always quits; a shortcut item would be
  // blocked by the welcome sheet and the preview.
  // The type first: while the window is being destroyed it is no longer a Qt Quick window, and
  // comparing it with the guarded pointer would read it as one.
  if (event->type() == QEvent::KeyPress && watched == window_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) {
      emit quitRequested();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void WindowHost::show() {
  if (!window_) {
    create();
    if (!window_) {
      return;
    }
    window_->show();
    emit windowShown();
  }
  window_->raise();
  window_->requestActivate();
}

void WindowHost::openURL(const QString& url) {
  show();
  if (presenter_) {
    presenter_->handleOpenedURL(url);
  }
}

void WindowHost::close() {
  if (window_) {
    window_->close();
  }
  destroyWindow();
}

void WindowHost::destroyWindow() {
  if (!window_ && !presenter_) {
    return;
  }
  if (window_ && window_->isVisible()) {
    return;
  }
  delete window_.data();
  delete presenter_.data();
  emit windowClosed();
}

void WindowHost::saveScreenshotAfterNextFrame(const QString& path) {
  if (!window_) {
    emit screenshotSaved(path, false);
    return;
  }
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(
      window_, &QQuickWindow::frameSwapped, this,
      [this, path, connection] {
        disconnect(*connection);
        const bool ok = window_ && window_->grabWindow().save(path, "PNG");
        emit screenshotSaved(path, ok);
      },
      Qt::QueuedConnection);
  window_->update();
}

}  // namespace tindrel::app
