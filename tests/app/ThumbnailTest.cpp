/*
 * Checks thumbnail decoding at two levels. The first tests call decodeThumbnail directly with
 * files made in a temporary folder, covering scaling, the allocation limit and unreadable input,
 * where a null image stands for the placeholder. The later ones run a MacThumbnailLoader against a
 * ThumbnailService, which decodes in the background and keeps the image that the loader's source
 * URL names. Passing the service a custom decoder lets a test delay or count decodes.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <atomic>
#include <future>
#include <map>

#include "app/AppTestSupport.h"
#include "app/files/Thumbnails.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

class ThumbnailTest : public ::testing::Test {
 protected:
  QString path(const char* name) const { return QString::fromStdString((dir_ / name).string()); }
  QString writePng(const char* name, QSize size) const {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString p = path(name);
    EXPECT_TRUE(image.save(p, "PNG"));
    return p;
  }
  QString writeBytes(const char* name, const QByteArray& bytes) const {
    const QString p = path(name);
    QFile file(p);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return p;
  }
  testing::TempDir dir_;
};

TEST_F(ThumbnailTest, APngGivesAnImageScaledToTheTile) {
  const QImage image =
      decodeThumbnail(writePng("wide.png", {400, 200}), 76, kThumbnailAllocationLimit);
  ASSERT_FALSE(image.isNull());
  // The longer side becomes 76 and the ratio is kept: 200 × 76 / 400 = 38.
  EXPECT_EQ(image.size(), QSize(76, 38));
}

// A header that claims 60000×60000 pixels must be refused before any pixel buffer is made.
TEST_F(ThumbnailTest, AHugeDimensionImageGivesThePlaceholder) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
  QByteArray png = buffer.data();
  // The IHDR chunk's width and height follow the 8-byte signature, length and type; the CRC
  // no longer matches, which a reader that checks it refuses as well.
  qToBigEndian<quint32>(60000, png.data() + 16);
  qToBigEndian<quint32>(60000, png.data() + 20);
  const QString huge = writeBytes("huge.png", png);
  // At four bytes a pixel the claimed size would need 60000 × 60000 × 4, or 14.4 billion bytes.
  EXPECT_TRUE(decodeThumbnail(huge, 76, kThumbnailAllocationLimit).isNull());
  // Within a larger limit the same check would have let the decoder try: the limit decides.
  EXPECT_TRUE(decodeThumbnail(writePng("ok.png", {100, 100}), 76, 100 * 100 * 4 - 1).isNull());
  // The limit is inclusive and applies to the full-size image: 100 × 100 × 4 = 40000 bytes pass
  // and 39999 do not, although a 76 × 76 tile needs only 23104.
  EXPECT_FALSE(decodeThumbnail(writePng("ok2.png", {100, 100}), 76, 100 * 100 * 4).isNull());
}

TEST_F(ThumbnailTest, CorruptMissingOrNonImageFilesGiveThePlaceholder) {
  // A valid PNG signature followed by junk, so the file is recognised as PNG and fails only in
  // decoding.
  QByteArray corrupt("\x89PNG\r\n\x1a\n", 8);
  corrupt.append(QByteArray(200, '\x07'));
  EXPECT_TRUE(
      decodeThumbnail(writeBytes("corrupt.png", corrupt), 76, kThumbnailAllocationLimit).isNull());
  EXPECT_TRUE(decodeThumbnail(path("missing.png"), 76, kThumbnailAllocationLimit).isNull());
  EXPECT_TRUE(
      decodeThumbnail(writeBytes("notes.txt", "hello"), 76, kThumbnailAllocationLimit).isNull());
}

TEST_F(ThumbnailTest, LoaderShowsTheDecodedImageAndReleasesItWhenCleared) {
  ThumbnailService service;
  // The loader uses the service through a pointer, so the service is declared first and outlives
  // it.
  MacThumbnailLoader loader(&service, nullptr);
  loader.setPath(writePng("a.png", {64, 64}));
  ASSERT_TRUE(testing::waitUntil([&] { return !loader.source().isEmpty(); }));
  EXPECT_TRUE(loader.source().toString().startsWith("image://macthumbnail/"));
  EXPECT_EQ(service.keptCount(), 1);
  loader.setPath(path("missing.png"));
  ASSERT_TRUE(testing::waitUntil([&] { return loader.source().isEmpty(); }));
  // Checked without another wait: once the source is empty, the kept image must be gone too.
  EXPECT_EQ(service.keptCount(), 0);
}

// A reply for the row's previous file arrived after the new one and replaced its picture.
TEST_F(ThumbnailTest, ALateReplyForAnotherFileIsDropped) {
  std::promise<void> releaseFirst;
  std::shared_future<void> first = releaseFirst.get_future().share();
  const QString slow = writePng("slow.png", {10, 10});
  const QString fast = writePng("fast.png", {20, 20});
  // Runs on a worker thread. Only the slow file blocks, until the test fulfils the promise, which
  // fixes the order of the replies.
  ThumbnailService service([&](const QString& p, int side) {
    if (p == slow) {
      first.wait();
    }
    return decodeThumbnail(p, side, kThumbnailAllocationLimit);
  });
  MacThumbnailLoader loader(&service, nullptr);
  std::vector<bool> replies;
  QObject::connect(&loader, &MacThumbnailLoader::replied,
                   [&](bool applied) { replies.push_back(applied); });

  loader.setPath(slow);
  // This decode has to finish while the slow one still occupies its worker, so the pool needs a
  // second thread.
  loader.setPath(fast);
  ASSERT_TRUE(testing::waitUntil([&] { return replies.size() == 1; }));
  const QUrl shown = loader.source();
  ASSERT_FALSE(shown.isEmpty());
  releaseFirst.set_value();
  ASSERT_TRUE(testing::waitUntil([&] { return replies.size() == 2; }));
  // The fast file's reply is applied first; the slow one still arrives but is reported as not
  // applied.
  EXPECT_EQ(replies, (std::vector<bool>{true, false}));
  EXPECT_EQ(loader.source(), shown);
  // Dropping the leading slash of the URL path gives the service's image key. Both files would
  // scale up to 76 × 76, so the unchanged URL above is what tells them apart.
  EXPECT_EQ(service.image(shown.path().mid(1)).size(), QSize(76, 76));
}

TEST_F(ThumbnailTest, AnEncryptedPackageIsNeverDecoded) {
  // Atomic because the decoder increments it off the test's thread.
  std::atomic<int> decodes{0};
  ThumbnailService service([&](const QString& p, int side) {
    ++decodes;
    return decodeThumbnail(p, side, kThumbnailAllocationLimit);
  });
  MacThumbnailLoader loader(&service, nullptr);
  // Must come before setPath, which is what starts a load.
  loader.setEncrypted(true);
  // The content is a readable PNG, so only the encrypted flag keeps it from being decoded.
  loader.setPath(writePng("photo.tindrel", {10, 10}));
  service.pool().waitForDone(20000);
  // Delivers any reply still queued after the pool drained, so a wrongly made thumbnail would show
  // in the checks below.
  QCoreApplication::processEvents();
  EXPECT_EQ(decodes.load(), 0);
  EXPECT_TRUE(loader.source().isEmpty());
}

}  // namespace
}  // namespace tindrel::app
