#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace tindrel::app {

// The fonts the build embeds, registered once per process: the hero face and the icon font.
struct RegisteredFonts {
  bool heroRegistered = false;
  QString heroFamily;  // empty when the hero face could not be registered
  bool iconsRegistered = false;
  QString iconFamily;
};
const RegisteredFonts& registeredFonts();

// The privacy page: the product web page with the directory "privacy/" appended.
QUrl privacyPageURL(const QUrl& productWebPage);

// The design system's computed half for QML: the fonts, the icon characters, the device stage's
// geometry and the fixed addresses. The palette and text styles are the QML singleton Corvalith.
class CorvalithAssets : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool fontsRegistered READ fontsRegistered CONSTANT)
  Q_PROPERTY(QString heroFamily READ heroFamily CONSTANT)
  Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)
  Q_PROPERTY(QUrl productWebPageURL READ productWebPageURL CONSTANT)
  Q_PROPERTY(QUrl privacyPageURL READ privacyPage CONSTANT)
  Q_PROPERTY(QString version READ version CONSTANT)

 public:
  explicit CorvalithAssets(QObject* parent = nullptr);

  bool fontsRegistered() const { return registeredFonts().heroRegistered; }
  QString heroFamily() const { return registeredFonts().heroFamily; }
  QString iconFamily() const { return registeredFonts().iconFamily; }
  QUrl productWebPageURL() const;
  QUrl privacyPage() const;
  QString version() const;

  // The icon font's character for a symbol name of the icon table.
  Q_INVOKABLE QString icon(const QString& name) const;
  // The stage's geometry for its laid-out size: centre, devices (list of points), large,
  // ringRadius, glowRadius, badgeSide, badgeRadius, badgeGlyphSize, and per device its name,
  // glyph, body size, corner radius, glyph size and the connection's control points.
  Q_INVOKABLE QVariantMap stage(double width, double height) const;
};

}  // namespace tindrel::app
