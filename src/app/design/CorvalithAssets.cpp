/*
 * Gives QML the values that have to be computed in C++: font families, icon characters, page
 * addresses and the stage layout. Fonts are registered once through a function-local static that
 * the getters share. stage() joins the geometry from DeviceStage with the characters from the icon
 * table into nested maps, which the view reads by key.
 */
#include "app/design/CorvalithAssets.h"

#include <QFontDatabase>
#include <QVariantList>

#include "app/design/DeviceStage.h"
#include "app/design/Icons.h"
#include "formats/PairLinks.h"
#include "tindrel/BuildConfig.h"

namespace tindrel::app {

namespace {

RegisteredFonts registerFonts() {
  RegisteredFonts fonts;
  const int hero = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Inter-Bold.otf"));
  // A negative id means the font could not be loaded, and a loaded font may still name no family.
  // Flag and family are set together, so a true flag comes with a family to use. The icon font is
  // tried whatever happened here.
  if (hero >= 0 && !QFontDatabase::applicationFontFamilies(hero).isEmpty()) {
    fonts.heroRegistered = true;
    fonts.heroFamily = QFontDatabase::applicationFontFamilies(hero).constFirst();
  }
  const int icons =
      QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
  if (icons >= 0 && !QFontDatabase::applicationFontFamilies(icons).isEmpty()) {
    fonts.iconsRegistered = true;
    fonts.iconFamily = QFontDatabase::applicationFontFamilies(icons).constFirst();
  }
  return fonts;
}

QVariantMap point(QPointF p) {
  // Unpacked into x and y so that QML reads points the same way as the other map entries.
  return {{QStringLiteral("x"), p.x()}, {QStringLiteral("y"), p.y()}};
}

}  // namespace

const RegisteredFonts& registeredFonts() {
  // Registered at the first read and never again, whatever the outcome.
  static const RegisteredFonts fonts = registerFonts();
  return fonts;
}

QUrl privacyPageURL(const QUrl& productWebPage) {
  QUrl url = productWebPage;
  QString path = url.path();
  // The slash is added only when absent: both /app and /app/ become /app/privacy/, and an empty
  // path becomes /privacy/. A query or fragment on the page's URL is kept.
  if (!path.endsWith(QLatin1Char('/'))) {
    path += QLatin1Char('/');
  }
  url.setPath(path + QStringLiteral("privacy/"));
  return url;
}

// Reading the fonts here registers them before QML can ask this object for a family name.
CorvalithAssets::CorvalithAssets(QObject* parent) : QObject(parent) { registeredFonts(); }

QUrl CorvalithAssets::productWebPageURL() const {
  return QUrl(QString::fromStdString(formats::productWebPageURL()));
}

QUrl CorvalithAssets::privacyPage() const { return privacyPageURL(productWebPageURL()); }

QString CorvalithAssets::version() const { return QString::fromLatin1(build::kVersion); }

QString CorvalithAssets::icon(const QString& name) const { return iconGlyph(name); }

QVariantMap CorvalithAssets::stage(double width, double height) const {
  const DeviceStageGeometry g = deviceStageGeometry(width, height);
  QVariantList devices;
  // One index serves both arrays, so g.devices must stay in kStageDevices order or a device would
  // be drawn at another's place.
  for (std::size_t i = 0; i < kStageDevices.size(); ++i) {
    const StageDevice device = kStageDevices[i];
    const DeviceTileSize tile = deviceTileSize(device, g.large);
    // The curve is worked out from the same point that is sent as x and y, so it starts where the
    // tile is placed.
    const auto controls = connectionControlPoints(g.devices[i], g.centre);
    devices.append(QVariantMap{
        {QStringLiteral("name"), rawValue(device)},
        {QStringLiteral("glyph"), iconGlyph(stageDeviceGlyph(device))},
        {QStringLiteral("phone"), isPhone(device)},
        {QStringLiteral("x"), g.devices[i].x()},
        {QStringLiteral("y"), g.devices[i].y()},
        {QStringLiteral("bodyWidth"), tile.body.width()},
        {QStringLiteral("bodyHeight"), tile.body.height()},
        {QStringLiteral("cornerRadius"), tile.cornerRadius},
        {QStringLiteral("glyphSize"), tile.glyphSize},
        {QStringLiteral("control1"), point(controls[0])},
        {QStringLiteral("control2"), point(controls[1])},
    });
  }
  // The keys are the contract with the view: a key renamed only here reads as undefined in QML.
  return {
      {QStringLiteral("centre"), point(g.centre)},
      {QStringLiteral("devices"), devices},
      {QStringLiteral("large"), g.large},
      {QStringLiteral("ringRadius"), g.ringRadius},
      {QStringLiteral("glowRadius"), g.glowRadius},
      {QStringLiteral("badgeSide"), g.badgeSide},
      {QStringLiteral("badgeRadius"), g.badgeRadius},
      {QStringLiteral("badgeGlyphSize"), g.badgeGlyphSize},
  };
}

}  // namespace tindrel::app
