#include "app/files/MacFileFacts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent>

#include "app/files/FileRowRules.h"
#include "app/files/MacFiles.h"

namespace tindrel::app {

namespace {

FileFactsService* sharedService = nullptr;
FileFactsService* diskService = nullptr;

constexpr int kExitGraceMs = 2000;

}  // namespace

FileFactsService::FileFactsService(Reader reader, TextReader textReader)
    : reader_(std::move(reader)), textReader_(std::move(textReader)) {
  if (!reader_) {
    reader_ = [](const QString& path) { return fileFacts(path); };
  }
  if (!textReader_) {
    textReader_ = [](const QString& path) {
      return previewText(path, MacFiles::kPreviewTextLimit);
    };
  }
  // A hung mount holds a thread for as long as it hangs; more threads let other rows go on.
  pool_.setMaxThreadCount(4);
}

FileFactsService::~FileFactsService() {
  pool_.clear();
  pool_.waitForDone();
  if (sharedService == this) {
    sharedService = nullptr;
  }
}

FileFactsService& FileFactsService::shared() {
  if (sharedService) {
    return *sharedService;
  }
  // Never destroyed: a read hung on a dead mount must not hold up the program's exit. Its reads
  // use the application's globals (the MIME database among them), so when the application goes
  // the reads still queued are dropped and those running are given a moment to end before the
  // globals go after them.
  static auto* disk = [] {
    diskService = new FileFactsService;
    qAddPostRoutine([] {
      diskService->pool().clear();
      diskService->pool().waitForDone(kExitGraceMs);
    });
    return diskService;
  }();
  return *disk;
}

void FileFactsService::setShared(FileFactsService* service) { sharedService = service; }

QFuture<FileFacts> FileFactsService::read(const QString& path) {
  return QtConcurrent::run(&pool_, reader_, path);
}

QFuture<QString> FileFactsService::readText(const QString& path) {
  return QtConcurrent::run(&pool_, textReader_, path);
}

MacFileFacts::MacFileFacts(QObject* parent) : MacFileFacts(&FileFactsService::shared(), parent) {}

MacFileFacts::MacFileFacts(FileFactsService* service, QObject* parent)
    : QObject(parent), service_(service) {}

MacFileFacts::~MacFileFacts() = default;

QString MacFileFacts::name() const { return QFileInfo(path_).fileName(); }

bool MacFileFacts::encrypted() const { return isEncryptedPackage(path_); }

QString MacFileFacts::kind() const {
  if (encrypted()) {
    return QStringLiteral("Encrypted package");
  }
  return facts_.kind;
}

QString MacFileFacts::detail() const {
  if (!ready_ && !encrypted()) {
    return {};
  }
  return fileRowDetail(encrypted(), facts_.detail(), facts_.size);
}

void MacFileFacts::setPath(const QString& path) {
  if (path == path_) {
    return;
  }
  path_ = path;
  const quint64 generation = ++generation_;
  facts_ = FileFacts{};
  ready_ = false;
  emit pathChanged();
  emit factsChanged();
  if (path_.isEmpty()) {
    return;
  }
  // A watcher owned by this object: an answer after the row went away goes with it.
  auto* watcher = new QFutureWatcher<FileFacts>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    if (generation != generation_ || watcher->future().resultCount() == 0) {
      return;
    }
    facts_ = watcher->result();
    ready_ = true;
    emit factsChanged();
  });
  watcher->setFuture(service_->read(path_));
}

MacPreviewText::MacPreviewText(QObject* parent)
    : MacPreviewText(&FileFactsService::shared(), parent) {}

MacPreviewText::MacPreviewText(FileFactsService* service, QObject* parent)
    : QObject(parent), service_(service) {}

MacPreviewText::~MacPreviewText() = default;

void MacPreviewText::setPath(const QString& path) {
  if (path == path_) {
    return;
  }
  path_ = path;
  const quint64 generation = ++generation_;
  text_.clear();
  ready_ = false;
  emit pathChanged();
  emit textChanged();
  if (path_.isEmpty()) {
    return;
  }
  auto* watcher = new QFutureWatcher<QString>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    if (generation != generation_ || watcher->future().resultCount() == 0) {
      return;
    }
    text_ = watcher->result();
    ready_ = true;
    emit textChanged();
  });
  watcher->setFuture(service_->readText(path_));
}

}  // namespace tindrel::app
