/*
 * Pins the welcome stage's layout numbers, the icon table, the embedded fonts and the privacy link
 * against written-out values. The tests share no state and run in any order, and none opens a
 * window. The stage tests call pure functions and compare results, while the icon and font tests
 * read resources built into the binary, so they fail when a resource is left out.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRawFont>
#include <QUrl>

#include "app/design/CorvalithAssets.h"
#include "app/design/DeviceStage.h"
#include "app/design/Icons.h"

namespace tindrel::app {
namespace {

// The tolerance is half of the last digit written, since expected values such as 80.22 carry two
// decimals.
void expectPoint(QPointF actual, double x, double y, const char* what) {
  EXPECT_NEAR(actual.x(), x, 0.005) << what;
  EXPECT_NEAR(actual.y(), y, 0.005) << what;
}

// The expected positions are fixed shares of the 382 by 300 stage. Across, 80.22 is 0.21 of 382
// and 301.78 is 0.79; down, 66 is 0.22 of 300 and 219 is 0.73. Both radii follow the width alone:
// 0.31 of it gives 118.42 and 0.47 gives 179.54.
TEST(DeviceStageTest, WelcomeSheetStageGeometry) {
  const DeviceStageGeometry g = deviceStageGeometry(382, 300);
  expectPoint(g.centre, 191, 147, "centre");
  expectPoint(g.devices[0], 80.22, 66, "iPhone");
  expectPoint(g.devices[1], 301.78, 66, "Android");
  expectPoint(g.devices[2], 80.22, 219, "Mac");
  expectPoint(g.devices[3], 301.78, 219, "Windows");
  EXPECT_NEAR(g.ringRadius, 118.42, 0.005);
  EXPECT_NEAR(g.glowRadius, 179.54, 0.005);
  EXPECT_FALSE(g.large);
  EXPECT_EQ(g.badgeSide, 59);
  EXPECT_EQ(g.badgeRadius, 20);
}

// The limit is inclusive: 460 is already large and 459.9 is not.
TEST(DeviceStageTest, LargeFromExactly460Wide) {
  EXPECT_TRUE(deviceStageGeometry(460, 300).large);
  EXPECT_FALSE(deviceStageGeometry(459.9, 300).large);
  EXPECT_EQ(deviceStageGeometry(460, 300).badgeSide, 72);
}

TEST(DeviceStageTest, TileSizes) {
  struct Case {
    StageDevice device;
    bool large;
    QSizeF body;
    double radius;
    double glyph;
  };
  const std::vector<Case> cases{
      {StageDevice::iPhone, true, {68, 100}, 12, 22},
      {StageDevice::android, false, {52, 76}, 12, 16},
      {StageDevice::mac, true, {139, 73}, 7, 22},
      {StageDevice::windows, false, {104, 53}, 7, 16},
  };
  for (const auto& c : cases) {
    const DeviceTileSize tile = deviceTileSize(c.device, c.large);
    EXPECT_EQ(tile.body, c.body) << rawValue(c.device).toStdString();
    EXPECT_EQ(tile.cornerRadius, c.radius);
    EXPECT_EQ(tile.glyphSize, c.glyph);
  }
}

TEST(DeviceStageTest, CurvesLeaveAndEnterHorizontally) {
  const QPointF device(80.22, 66);
  const QPointF centre(191, 147);
  const auto controls = connectionControlPoints(device, centre);
  const double e = 0.58 * (centre.x() - device.x());
  expectPoint(controls[0], device.x() + e, device.y(), "first control");
  expectPoint(controls[1], centre.x() - 0.58 * e, centre.y(), "second control");
}

// Wrong case, a stray space on either side and empty text must all give no device.
TEST(DeviceStageTest, OnlyExactRawValuesNameADevice) {
  EXPECT_EQ(stageDeviceFromRawValue(u"iPhone"), StageDevice::iPhone);
  EXPECT_EQ(stageDeviceFromRawValue(u"Windows"), StageDevice::windows);
  for (const char16_t* text : {u"iphone", u"IPHONE", u"Mac ", u" Android", u""}) {
    EXPECT_FALSE(stageDeviceFromRawValue(QStringView(text)));
  }
}

TEST(IconTableTest, EveryCodepointExistsInTheEmbeddedFont) {
  QFile file(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
  // Without a readable, valid font every lookup below would fail, so the test stops here instead.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QRawFont font(file.readAll(), 24);
  ASSERT_TRUE(font.isValid());
  for (const IconEntry& entry : iconTable()) {
    EXPECT_TRUE(font.supportsCharacter(uint(entry.codepoint)))
        << std::string(entry.name) << " U+" << std::hex << uint(entry.codepoint);
  }
}

TEST(IconTableTest, NamesAreUniqueAndEveryViewNameIsKnown) {
  std::set<std::string_view> names;
  for (const IconEntry& entry : iconTable()) {
    // A set's insert reports false in second for a name it already holds, which is how a duplicate
    // shows up.
    EXPECT_TRUE(names.insert(entry.name).second) << std::string(entry.name);
  }
  for (StageDevice device : kStageDevices) {
    EXPECT_TRUE(iconCodepoint(stageDeviceGlyph(device))) << rawValue(device).toStdString();
  }
  EXPECT_TRUE(iconGlyph(u"no such symbol").isEmpty());
  EXPECT_EQ(iconGlyph(u"home"), QString(QChar(0xe88a)));
}

TEST(DesignAssetsTest, BothEmbeddedFontsRegister) {
  const RegisteredFonts& fonts = registeredFonts();
  EXPECT_TRUE(fonts.heroRegistered);
  EXPECT_EQ(fonts.heroFamily, "Inter");
  EXPECT_TRUE(fonts.iconsRegistered);
  EXPECT_FALSE(fonts.iconFamily.isEmpty());
}

TEST(DesignAssetsTest, PrivacyPageIsADirectoryUnderTheProductPage) {
  EXPECT_EQ(privacyPageURL(QUrl("https://harrowmead.com/tindrel/")),
            QUrl("https://harrowmead.com/tindrel/privacy/"));
  // A port in the address has to survive; comparing text shows the exact address produced.
  EXPECT_EQ(privacyPageURL(QUrl("https://example.org:8443/tindrel/")).toString(),
            "https://example.org:8443/tindrel/privacy/");
}

}  // namespace
}  // namespace tindrel::app
