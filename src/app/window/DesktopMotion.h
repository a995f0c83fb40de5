#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QVariant>
#include <optional>

namespace tindrel::app {

// The desktop's reduce-motion wish: KDE's animation speed set to 0 ("AnimationDurationFactor" in
// kdeglobals) or GNOME's animations switched off (org.gnome.desktop.interface enable-animations).
// Neither set means full motion.
bool reducedMotion(std::optional<double> kdeAnimationFactor, std::optional<bool> gnomeAnimations);
// What `gsettings get` printed for a boolean key; nothing for any other answer.
std::optional<bool> gsettingsBoolean(const QByteArray& output);
// A kdeglobals value of AnimationDurationFactor; nothing when absent or not a number.
std::optional<double> animationFactor(const QVariant& value);

// Reads the desktop's setting without waiting on the GUI thread: kdeglobals is a small local
// file, and GNOME's value comes from the gsettings tool, whose answer arrives later.
class DesktopMotion : public QObject {
  Q_OBJECT

 public:
  // `kdeGlobals` is the kdeglobals file; `gsettings` the tool (none skips GNOME's value).
  DesktopMotion(QString kdeGlobals, QString gsettings, QObject* parent = nullptr);
  // The user's kdeglobals and the gsettings found on the PATH.
  explicit DesktopMotion(QObject* parent = nullptr);
  ~DesktopMotion() override;

  bool reduced() const { return reducedMotion(kdeFactor_, gnomeAnimations_); }
  // Reads both again; `changed` follows when the answer differs.
  void read();

 signals:
  void changed();

 private:
  void gnomeAnswered(const QByteArray& output);

  QString kdeGlobals_;
  QString gsettings_;
  std::optional<double> kdeFactor_;
  std::optional<bool> gnomeAnimations_;
  QPointer<QProcess> query_;
};

}  // namespace tindrel::app
