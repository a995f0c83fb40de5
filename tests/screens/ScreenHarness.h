#pragma once

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <functional>
#include <memory>

#include "formats/TransferProgress.h"
#include "screens/ActiveTransferView.h"

namespace tindrel::screens::testing {

// One screen of the transfer views in a window of its own, on the canvas colour, for smoke tests
// and screenshots.
class ScreenHarness {
 public:
  // `qml` is the body of the screen item inside the window, e.g. "TransferSetupPage { }".
  // `prepare` runs on the engine before the screen is made, e.g. to hand it a C++ object.
  ScreenHarness(const QString& qml, int width, int height,
                const std::function<void(QQmlEngine&)>& prepare = {});
  // The screen where the application's window puts its page: a window of that size, with the
  // sidebar's and the header bar's places left empty, the screen in `column` inside a page area
  // `area` that scrolls and clips as the window's does. What opens over the page, a popover,
  // has the room around it that the window gives it.
  ScreenHarness(const QString& qml, QSize window, QRect area, QRect column,
                const std::function<void(QQmlEngine&)>& prepare = {});

  QQuickWindow* window() const { return window_; }
  template <typename T>
  T* object() const {
    return root_ ? root_->findChild<T*>() : nullptr;
  }
  QString error() const { return error_; }
  QQuickItem* screen() const;
  QQuickItem* find(const QString& name) const;
  // Some item of that name is visible itself and through all its ancestors.
  bool shown(const QString& name) const;
  QString text(const QString& name) const;
  bool waitForExposed() const;

 private:
  void make(const QString& source, const std::function<void(QQmlEngine&)>& prepare);

  QQmlEngine engine_;
  std::unique_ptr<QObject> root_;
  QQuickWindow* window_ = nullptr;
  QString error_;
};

// A snapshot of files with the given done and total byte counts and phases.
formats::TindrelTransferProgress snapshot(
    std::initializer_list<std::tuple<const char*, std::int64_t, std::int64_t, bool>> files);

}  // namespace tindrel::screens::testing
