/*
 * Checks both directions of clipboard use: copySecretText puts a secret on the clipboard with a
 * marker beside its text, and pastedCode takes pasted text back without its outer whitespace. The
 * cases that go through QClipboard need a running QGuiApplication and share its one clipboard.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "controller/files/Clipboard.h"

namespace tindrel::controller {
namespace {

TEST(ClipboardTest, ASecretCarriesThePasswordManagerHint) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_NE(clipboard, nullptr);
  copySecretText(*clipboard, QStringLiteral("TD2L.secret-code"));
  const QMimeData* data = clipboard->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), QStringLiteral("TD2L.secret-code"));
  EXPECT_EQ(data->data(QStringLiteral("text/plain")), QByteArray("TD2L.secret-code"));
  // KDE's clipboard manager reads this type and keeps content marked "secret" out of its history.
  EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
}

TEST(ClipboardTest, PastedCodeIsTrimmedAtBothEnds) {
  // Inner spaces survive, as in "TD2R.x y". Whitespace alone gives an empty string and not
  // std::nullopt, because text was there.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("  TD2L.abc\n"), QStringLiteral("TD2L.abc")},
      {QStringLiteral("\t\r\nTD2R.x y\r\n\t "), QStringLiteral("TD2R.x y")},
      {QStringLiteral("plain"), QStringLiteral("plain")},
      {QStringLiteral(" \n "), QString()},
  };
  for (const auto& [given, expected] : cases) {
    QMimeData data;
    data.setText(given);
    EXPECT_EQ(pastedCode(&data), expected) << given.toStdString();
  }
}

TEST(ClipboardTest, NoTextMeansNoCode) {
  QMimeData image;
  image.setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
  EXPECT_EQ(pastedCode(&image), std::nullopt);
  EXPECT_EQ(pastedCode(static_cast<const QMimeData*>(nullptr)), std::nullopt);

  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral(" code\n"));
  EXPECT_EQ(pastedCode(*clipboard), QStringLiteral("code"));
  clipboard->clear();
  EXPECT_EQ(pastedCode(*clipboard), std::nullopt);
}

}  // namespace
}  // namespace tindrel::controller
