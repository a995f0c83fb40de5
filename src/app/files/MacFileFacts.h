#pragma once

#include <QtQml/qqmlregistration.h>

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>

#include "app/files/FileFacts.h"

namespace tindrel::app {

// Reads files' facts on a pool of its own, so a file on a slow or hung mount never stalls the
// window: the GUI thread only starts a read and takes its answer later.
class FileFactsService {
 public:
  using Reader = std::function<FileFacts(const QString& path)>;
  // The start of a text file, as the preview shows it.
  using TextReader = std::function<QString(const QString& path)>;

  explicit FileFactsService(Reader reader = {}, TextReader textReader = {});
  ~FileFactsService();
  FileFactsService(const FileFactsService&) = delete;
  FileFactsService& operator=(const FileFactsService&) = delete;

  // The service rows use when QML makes them: the one set last, otherwise a reader of the disk.
  static FileFactsService& shared();
  static void setShared(FileFactsService* service);

  QFuture<FileFacts> read(const QString& path);
  QFuture<QString> readText(const QString& path);
  QThreadPool& pool() { return pool_; }

 private:
  Reader reader_;
  TextReader textReader_;
  QThreadPool pool_;
};

// A file row's facts for QML. The name and whether the file is a package come from the path at
// once; the kind, the size and the detail line arrive when the read on the pool answers. An
// answer for a path no longer shown is dropped.
class MacFileFacts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
  Q_PROPERTY(QString name READ name NOTIFY pathChanged)
  Q_PROPERTY(bool encrypted READ encrypted NOTIFY pathChanged)
  Q_PROPERTY(bool ready READ ready NOTIFY factsChanged)
  Q_PROPERTY(QString kind READ kind NOTIFY factsChanged)
  // Empty while unknown.
  Q_PROPERTY(QString size READ size NOTIFY factsChanged)
  Q_PROPERTY(QString detail READ detail NOTIFY factsChanged)

 public:
  explicit MacFileFacts(QObject* parent = nullptr);
  MacFileFacts(FileFactsService* service, QObject* parent);
  ~MacFileFacts() override;

  QString path() const { return path_; }
  void setPath(const QString& path);
  QString name() const;
  bool encrypted() const;
  bool ready() const { return ready_; }
  QString kind() const;
  QString size() const { return facts_.size.value_or(QString()); }
  QString detail() const;

 signals:
  void pathChanged();
  void factsChanged();

 private:
  FileFactsService* service_;
  QString path_;
  FileFacts facts_;
  bool ready_ = false;
  quint64 generation_ = 0;
};

// The preview's text for QML: the start of the file, read on the facts service's pool. Empty and
// not ready until the read answers; an answer for a path no longer shown is dropped.
class MacPreviewText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
  Q_PROPERTY(bool ready READ ready NOTIFY textChanged)
  Q_PROPERTY(QString text READ text NOTIFY textChanged)

 public:
  explicit MacPreviewText(QObject* parent = nullptr);
  MacPreviewText(FileFactsService* service, QObject* parent);
  ~MacPreviewText() override;

  QString path() const { return path_; }
  void setPath(const QString& path);
  bool ready() const { return ready_; }
  QString text() const { return text_; }

 signals:
  void pathChanged();
  void textChanged();

 private:
  FileFactsService* service_;
  QString path_;
  QString text_;
  bool ready_ = false;
  quint64 generation_ = 0;
};

}  // namespace tindrel::app
