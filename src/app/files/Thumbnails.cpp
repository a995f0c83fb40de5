/*
 * Turns a file path into an image URL a row can show. A change to a loader's properties leads to
 * reload(), which has the service decode on its pool; the reply returns to the loader's thread,
 * where show() stores the image under a new id. The URL made from that id leads the provider back
 * to the service's table, which a mutex guards. The shared service must be set before QML makes a
 * loader, as the pointer is taken once, at construction.
 */
#include "app/files/Thumbnails.h"

#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QtConcurrent>

namespace tindrel::app {

namespace {

// Rows ask for their tile's side in points; the image is decoded for a scale-2 screen.
constexpr int kPixelsPerPoint = 2;

ThumbnailService* sharedService = nullptr;

}  // namespace

QImage decodeThumbnail(const QString& path, int sidePixels, qint64 allocationLimit) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (!full.isValid() || full.isEmpty() || sidePixels <= 0) {
    return {};
  }
  // Counted at four bytes a pixel, in 64 bits because 60000×60000 overflows an int. With the 64
  // MiB limit, 4096×4096 is exactly at the limit and still passes.
  if (qint64(full.width()) * qint64(full.height()) * 4 > allocationLimit) {
    return {};
  }
  // For a side of 76, 4000×3000 becomes 76×57. A 10000×10 strip would round down to 76×0, so each
  // edge is raised to at least 1.
  reader.setScaledSize(
      full.scaled(QSize(sidePixels, sidePixels), Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  if (image.isNull()) {
    return {};
  }
  return image;
}

ThumbnailService::ThumbnailService(Decoder decoder, QObject* parent)
    : QObject(parent), decoder_(std::move(decoder)) {
  if (!decoder_) {
    decoder_ = [](const QString& path, int sidePixels) {
      return decodeThumbnail(path, sidePixels, kThumbnailAllocationLimit);
    };
  }
  // Two decoders at a time: a list of rows fills quickly without taking every core.
  pool_.setMaxThreadCount(2);
}

ThumbnailService::~ThumbnailService() {
  // Queued decodes are dropped and running ones waited for, so none outlives the service.
  pool_.clear();
  pool_.waitForDone();
  // Another service may have been set since; its pointer must stay.
  if (sharedService == this) {
    sharedService = nullptr;
  }
}

ThumbnailService* ThumbnailService::shared() { return sharedService; }

void ThumbnailService::setShared(ThumbnailService* service) { sharedService = service; }

QFuture<QImage> ThumbnailService::decode(const QString& path, int sidePixels) {
  return QtConcurrent::run(&pool_, decoder_, path, sidePixels);
}

QString ThumbnailService::keep(const QImage& image) {
  const std::lock_guard lock(mutex_);
  // Ids are not reused, so a new image always has a new URL and QML's image cache cannot answer
  // with an old picture.
  const QString id = QString::number(++nextId_);
  images_.insert(id, image);
  return id;
}

void ThumbnailService::release(const QString& id) {
  const std::lock_guard lock(mutex_);
  images_.remove(id);
}

QImage ThumbnailService::image(const QString& id) const {
  const std::lock_guard lock(mutex_);
  // An unknown or released id gives a null image. The copy shares its pixels by reference count,
  // so it stays valid after a release.
  return images_.value(id);
}

qsizetype ThumbnailService::keptCount() const {
  const std::lock_guard lock(mutex_);
  return images_.size();
}

ThumbnailImageProvider::ThumbnailImageProvider(ThumbnailService* service)
    : QQuickImageProvider(QQuickImageProvider::Image), service_(service) {}

QImage ThumbnailImageProvider::requestImage(const QString& id, QSize* size,
                                            const QSize& requestedSize) {
  Q_UNUSED(requestedSize);
  QImage image = service_->image(id);
  if (size) {
    *size = image.size();
  }
  return image;
}

MacThumbnailLoader::MacThumbnailLoader(QObject* parent)
    : MacThumbnailLoader(ThumbnailService::shared(), parent) {}

MacThumbnailLoader::MacThumbnailLoader(ThumbnailService* service, QObject* parent)
    : QObject(parent), service_(service) {}

MacThumbnailLoader::~MacThumbnailLoader() {
  if (service_ && !keptId_.isEmpty()) {
    service_->release(keptId_);
  }
}

void MacThumbnailLoader::setPath(const QString& path) {
  if (path == path_) {
    return;
  }
  path_ = path;
  emit pathChanged();
  reload();
}

void MacThumbnailLoader::setEncrypted(bool encrypted) {
  if (encrypted == encrypted_) {
    return;
  }
  encrypted_ = encrypted;
  emit encryptedChanged();
  reload();
}

void MacThumbnailLoader::setSide(int side) {
  if (side == side_) {
    return;
  }
  side_ = side;
  emit sideChanged();
  reload();
}

// Only QML calls this; a loader made in C++ keeps complete_ true and loads on each change.
void MacThumbnailLoader::classBegin() { complete_ = false; }

void MacThumbnailLoader::componentComplete() {
  complete_ = true;
  reload();
}

void MacThumbnailLoader::reload() {
  if (!complete_) {
    return;
  }
  // Raised before the early return too, so clearing the path also outdates a decode under way: its
  // reply carries 1, say, while generation_ is already 2.
  const quint64 generation = ++generation_;
  if (!service_ || path_.isEmpty() || encrypted_) {
    show({});
    return;
  }
  // The previous image stays until this reply sets or clears it.
  // A watcher owned by this loader, not QFuture::then with a context: Qt 6.4's continuation
  // asserts that its context still exists when a decode finishes after the row went away.
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
    // A cancelled future finishes without a result, and result() may not be asked for one.
    const QImage image = watcher->future().resultCount() > 0 ? watcher->result() : QImage();
    watcher->deleteLater();
    const bool current = generation == generation_;
    if (current) {
      show(image);
    }
    emit replied(current);
  });
  // Set after connecting, so a decode that finishes at once is not missed. The default side of 38
  // asks for 76 pixels.
  watcher->setFuture(service_->decode(path_, side_ * kPixelsPerPoint));
}

void MacThumbnailLoader::show(const QImage& image) {
  const QString previous = keptId_;
  keptId_ = image.isNull() || !service_ ? QString() : service_->keep(image);
  const QUrl source =
      keptId_.isEmpty() ? QUrl() : QUrl(QStringLiteral("image://macthumbnail/") + keptId_);
  if (source != source_) {
    source_ = source;
    emit sourceChanged();
  }
  // Released only after the source has moved on, so the URL on show does not name an image already
  // removed.
  if (!previous.isEmpty() && service_) {
    service_->release(previous);
  }
}

}  // namespace tindrel::app
