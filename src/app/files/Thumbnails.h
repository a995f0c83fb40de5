#pragma once

#include <QtQml/qqmlregistration.h>

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickImageProvider>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <mutex>

namespace tindrel::app {

// A file's thumbnail: decoded off the GUI thread, at most `sidePixels` on its longer edge. The
// header is read first and an image whose full decode would take more than `allocationLimit`
// bytes is refused before any pixel is read, so a file claiming 60000×60000 pixels costs nothing.
// A file that is not an image, is corrupt or is gone gives a null image (the placeholder).
QImage decodeThumbnail(const QString& path, int sidePixels, qint64 allocationLimit);

inline constexpr qint64 kThumbnailAllocationLimit = 64LL * 1024 * 1024;

// Decodes thumbnails on a pool of its own and keeps the decoded images that rows show, until the
// row lets them go. The image provider reads them from the scene graph's thread, hence the lock.
class ThumbnailService : public QObject {
  Q_OBJECT

 public:
  using Decoder = std::function<QImage(const QString& path, int sidePixels)>;

  explicit ThumbnailService(Decoder decoder = {}, QObject* parent = nullptr);
  ~ThumbnailService() override;

  // The service rows use when QML makes them; the application sets it once at start.
  static ThumbnailService* shared();
  static void setShared(ThumbnailService* service);

  QFuture<QImage> decode(const QString& path, int sidePixels);
  // Keeps an image and returns the id the image provider serves it under.
  QString keep(const QImage& image);
  void release(const QString& id);
  QImage image(const QString& id) const;
  qsizetype keptCount() const;

  QThreadPool& pool() { return pool_; }

 private:
  Decoder decoder_;
  QThreadPool pool_;
  mutable std::mutex mutex_;
  QHash<QString, QImage> images_;
  quint64 nextId_ = 0;
};

class ThumbnailImageProvider : public QQuickImageProvider {
 public:
  explicit ThumbnailImageProvider(ThumbnailService* service);
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  ThumbnailService* service_;
};

// The loading half of a file row's thumbnail tile. Setting the path starts a decode; a reply for a
// path that is no longer the current one is dropped, so a tile never shows another file's picture.
// An encrypted package is never decoded. Made by QML, it waits until all its properties are set:
// QML may set the path before the encrypted flag, and a package must not cost a decode meanwhile.
class MacThumbnailLoader : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
  Q_PROPERTY(bool encrypted READ encrypted WRITE setEncrypted NOTIFY encryptedChanged)
  Q_PROPERTY(int side READ side WRITE setSide NOTIFY sideChanged)
  // "image://macthumbnail/<id>" while an image is shown, empty for the placeholder.
  Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)

 public:
  explicit MacThumbnailLoader(QObject* parent = nullptr);
  MacThumbnailLoader(ThumbnailService* service, QObject* parent);
  ~MacThumbnailLoader() override;

  QString path() const { return path_; }
  bool encrypted() const { return encrypted_; }
  int side() const { return side_; }
  QUrl source() const { return source_; }

  void setPath(const QString& path);
  void setEncrypted(bool encrypted);
  void setSide(int side);

  void classBegin() override;
  void componentComplete() override;

 signals:
  void pathChanged();
  void encryptedChanged();
  void sideChanged();
  void sourceChanged();
  // A decode came back; `applied` is false when it was for a file no longer shown.
  void replied(bool applied);

 private:
  void reload();
  void show(const QImage& image);

  // A row's popover is deleted on a later turn than the window, which may come after the
  // service has gone.
  QPointer<ThumbnailService> service_;
  QString path_;
  bool encrypted_ = false;
  int side_ = 38;
  QUrl source_;
  QString keptId_;
  quint64 generation_ = 0;
  // False while QML is still setting the properties of a new tile.
  bool complete_ = true;
};

}  // namespace tindrel::app
