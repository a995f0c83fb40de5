/*
 * These tests check the pairing QR code from the encoded matrix through the drawn image to the QML
 * item on screen. Images are saved to a temporary folder and read back by an external decoder, so
 * the result is judged by a reader that shares no code with the encoder. The pixel test instead
 * compares the image with the matrix, module by module. Codes too long to encode must be reported
 * as such and not drawn.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "formats/PairLinks.h"
#include "screens/Codes.h"
#include "screens/PairingQR.h"
#include "support/TempDir.h"

namespace tindrel::screens {
namespace {

// Reads the QR codes in a picture back with Debian's zbar tools.
std::string decode(const QImage& image, const testing::TempDir& dir) {
  const QString path = QString::fromStdString((dir / "qr.png").string());
  EXPECT_TRUE(image.save(path));
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  // A failed expectation here does not stop the helper; it returns whatever text was read, and the
  // caller's comparison then fails as well.
  EXPECT_TRUE(zbar.waitForFinished(30000));
  std::string text = zbar.readAllStandardOutput().toStdString();
  // zbarimg ends its output with a line break that is not part of the encoded text.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class PairingQRTest : public ::testing::Test {
 protected:
  // Skipping in SetUp also skips the test body, so without the decoder every test of this fixture
  // is skipped, including those that never decode.
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
      GTEST_SKIP() << "zbarimg is missing: run scripts/setup";
    }
  }
  testing::TempDir dir_;
};

TEST_F(PairingQRTest, ImageDecodesToThePairingLinkOfRelayAndLocalCodes) {
  for (const std::string& code : {testcodes::kRelayCode, testcodes::kLANCode}) {
    SCOPED_TRACE(code.substr(0, 5));
    const QImage image = pairingQRImage(code, 222, 16);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(decode(image, dir_), formats::pairLinkPrefix() + code);
  }
}

// Fault pinned: whole-pixel modules drew a 49-module code at about 147 of the frame's 190 pixels.
TEST_F(PairingQRTest, ModulesFillTheFrameSharplyOnWhite) {
  for (const std::string& code : {testcodes::kRelayCode, testcodes::kLANCode}) {
    SCOPED_TRACE(code.substr(0, 5));
    // Encoded separately from the image to give the expected colour of each module.
    const auto matrix = encodeQr(pairingQRMessage(code));
    ASSERT_TRUE(matrix);
    const QImage image = pairingQRImage(code, 222, 16);
    ASSERT_EQ(image.size(), QSize(222, 222));
    // The finder patterns' dark corners sit on the frame's corners: the code spans 190 pixels.
    EXPECT_EQ(image.pixel(16, 16), qRgb(0, 0, 0));
    // The code starts at 16 and spans 222 - 2 * 16 = 190 pixels, so its last pixel is 16 + 190 - 1
    // = 205.
    EXPECT_EQ(image.pixel(205, 16), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(16, 205), qRgb(0, 0, 0));
    // The margin stays white: the quiet zone.
    for (int i = 0; i < 222; ++i) {
      // Pixels 15 and 206 lie just outside the code on either side, so a module drawn one pixel
      // too far is caught.
      for (const QPoint p : {QPoint(i, 15), QPoint(15, i), QPoint(i, 206), QPoint(206, i)}) {
        ASSERT_EQ(image.pixel(p), qRgb(255, 255, 255)) << p.x() << "," << p.y();
      }
    }
    // Every pixel of every module has the module's colour: no blended edges, no gaps.
    for (int y = 0; y < matrix->width; ++y) {
      // Module edges are rounded to whole pixels. With 49 modules in 190 pixels each would be
      // about 3.88 wide, so some take 3 pixels and others 4.
      const int top = 16 + moduleEdge(y, matrix->width, 190);
      const int bottom = 16 + moduleEdge(y + 1, matrix->width, 190);
      ASSERT_GE(bottom - top, 190 / matrix->width);
      for (int x = 0; x < matrix->width; ++x) {
        const int left = 16 + moduleEdge(x, matrix->width, 190);
        const int right = 16 + moduleEdge(x + 1, matrix->width, 190);
        const QRgb want = matrix->dark(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        for (int py = top; py < bottom; ++py) {
          // Asserting stops at the first wrong pixel instead of reporting thousands.
          for (int px = left; px < right; ++px) ASSERT_EQ(image.pixel(px, py), want);
        }
      }
    }
    // The last edge lands exactly on the frame, so rounding never adds up to a gap.
    EXPECT_EQ(moduleEdge(matrix->width, matrix->width, 190), 190);
  }
}

TEST_F(PairingQRTest, EmptyCodeEncodesThePrefixAlone) {
  EXPECT_EQ(decode(pairingQRImage("", 222, 16), dir_), formats::pairLinkPrefix());
}

// The largest QR symbol holds 2953 bytes in byte mode. Encoding must fail with an empty result and
// the image must be null, which callers can test for.
TEST_F(PairingQRTest, OverLongCodeHasNoImage) {
  const std::string longCode(3000, 'A');
  EXPECT_FALSE(encodeQr(pairingQRMessage(longCode)));
  EXPECT_TRUE(pairingQRImage(longCode, 222, 16).isNull());
}

// The item as the receive card shows it, rendered offscreen and read back from the window.
TEST_F(PairingQRTest, ItemRendersOffscreenAndFallsBackForAnOverLongCode) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport Tindrel.Screens\n"
      "Window { width: 260; height: 260; visible: true\n"
      "  PairingQRCode { objectName: \"qr\"; width: 222; height: 222 } }",
      QUrl());
  // Declared after the engine so that the window is destroyed before it.
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(window);
  // The window must be exposed before its content can be grabbed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto* item = window->findChild<QQuickItem*>(QStringLiteral("qr"));
  ASSERT_TRUE(item);
  item->setProperty("code", QString::fromStdString(testcodes::kLANCode));
  EXPECT_TRUE(item->property("encodable").toBool());
  const QImage grabbed = window->grabWindow();
  EXPECT_EQ(decode(grabbed, dir_), formats::pairLinkPrefix() + testcodes::kLANCode);

  // The same item must notice the change, so that the page can fall back without creating it anew.
  item->setProperty("code", QString(3000, QLatin1Char('A')));
  EXPECT_FALSE(item->property("encodable").toBool());
}

}  // namespace
}  // namespace tindrel::screens
