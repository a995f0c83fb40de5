#include "screens/ActiveTransferView.h"

#include <QFileInfo>
#include <QVariantMap>
#include <filesystem>
#include <system_error>

namespace tindrel::screens {

using controller::MacDirection;
using controller::MacMethod;

QVariantMap progressToMap(const std::optional<formats::TindrelTransferProgress>& progress) {
  QVariantMap map;
  if (!progress) return map;
  QVariantList files;
  for (const auto& file : progress->files) {
    QVariantMap entry;
    entry[QStringLiteral("name")] = QString::fromStdString(file.name);
    entry[QStringLiteral("phase")] = QString::fromStdString(file.phase);
    entry[QStringLiteral("completedBytes")] = static_cast<qint64>(file.completedBytes);
    entry[QStringLiteral("totalBytes")] = static_cast<qint64>(file.totalBytes);
    entry[QStringLiteral("isComplete")] = file.isComplete;
    entry[QStringLiteral("restoredFile")] =
        file.restoredFile ? QString::fromStdString(file.restoredFile->string()) : QString();
    files.push_back(entry);
  }
  map[QStringLiteral("phase")] = QString::fromStdString(progress->phase);
  map[QStringLiteral("files")] = files;
  return map;
}

std::optional<formats::TindrelTransferProgress> progressFromMap(const QVariantMap& map) {
  if (!map.contains(QStringLiteral("files"))) return std::nullopt;
  formats::TindrelTransferProgress progress;
  progress.phase = map.value(QStringLiteral("phase")).toString().toStdString();
  int id = 0;
  for (const QVariant& item : map.value(QStringLiteral("files")).toList()) {
    const QVariantMap entry = item.toMap();
    formats::TindrelTransferFileProgress file;
    file.id = id++;
    file.name = entry.value(QStringLiteral("name")).toString().toStdString();
    file.phase = entry.value(QStringLiteral("phase")).toString().toStdString();
    file.completedBytes = entry.value(QStringLiteral("completedBytes")).toLongLong();
    file.totalBytes = entry.value(QStringLiteral("totalBytes")).toLongLong();
    file.isComplete = entry.value(QStringLiteral("isComplete")).toBool();
    const QString restored = entry.value(QStringLiteral("restoredFile")).toString();
    if (!restored.isEmpty()) file.restoredFile = std::filesystem::path(restored.toStdString());
    progress.files.push_back(std::move(file));
  }
  return progress;
}

ActiveTransferView::ActiveTransferView(QObject* parent)
    : QObject(parent),
      clock_([] { return std::chrono::system_clock::now(); }),
      exists_([](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
      }) {
  started_ = clock_();
  refresh_.setInterval(1000);
  connect(&refresh_, &QTimer::timeout, this, &ActiveTransferView::refresh);
  restartTimer();
}

void ActiveTransferView::setClock(Clock clock) {
  clock_ = std::move(clock);
  emit changed();
}

void ActiveTransferView::setStarted(std::chrono::system_clock::time_point started) {
  started_ = started;
  emit changed();
}

void ActiveTransferView::setSnapshot(std::optional<formats::TindrelTransferProgress> snapshot) {
  snapshot_ = std::move(snapshot);
  emit changed();
}

void ActiveTransferView::setFileExists(std::function<bool(const std::filesystem::path&)> exists) {
  exists_ = std::move(exists);
  emit changed();
}

void ActiveTransferView::setMethod(const QString& method) {
  if (method == method_) return;
  method_ = method;
  emit changed();
}

void ActiveTransferView::setDirection(const QString& direction) {
  if (direction == direction_) return;
  direction_ = direction;
  emit changed();
}

void ActiveTransferView::setOutcome(const QString& outcome) {
  if (outcome == outcome_) return;
  outcome_ = outcome;
  restartTimer();
  emit changed();
}

void ActiveTransferView::setSourceFiles(const QStringList& files) {
  if (files == sources_) return;
  sources_ = files;
  emit changed();
}

void ActiveTransferView::setProgress(const QVariantMap& progress) {
  auto snapshot = progressFromMap(progress);
  if (snapshot == snapshot_) return;
  setSnapshot(std::move(snapshot));
}

QDateTime ActiveTransferView::startedTime() const {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(started_.time_since_epoch()).count());
}

void ActiveTransferView::setStartedTime(const QDateTime& started) {
  if (!started.isValid()) return;
  const std::chrono::system_clock::time_point when{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::milliseconds(started.toMSecsSinceEpoch()))};
  if (when == started_) return;
  setStarted(when);
}

void ActiveTransferView::restartTimer() {
  if (running()) {
    refresh_.start();
  } else {
    refresh_.stop();
  }
}

void ActiveTransferView::refresh() { emit changed(); }

std::optional<Outcome> ActiveTransferView::outcomeValue() const {
  if (outcome_ == QLatin1String("finished")) return Outcome::finished;
  if (outcome_ == QLatin1String("stopped")) return Outcome::stopped;
  if (outcome_ == QLatin1String("failed")) return Outcome::failed;
  return std::nullopt;
}

QString ActiveTransferView::title() const {
  const auto method = method_ == QLatin1String("Cable") ? MacMethod::cable : MacMethod::wireless;
  const auto direction =
      direction_ == QLatin1String("Receive") ? MacDirection::receive : MacDirection::send;
  return QString::fromStdString(phaseTitle(outcomeValue(), method, direction));
}

double ActiveTransferView::overallFraction() const {
  return snapshot_ ? formats::TindrelTransferProgress::overallFraction(snapshot_->files) : 0;
}

QString ActiveTransferView::overallPercent() const {
  return hasEntries() ? QString::fromStdString(percentText(overallFraction())) : QString();
}

Totals ActiveTransferView::totals() const {
  static const std::vector<formats::TindrelTransferFileProgress> kNone;
  return transferTotals(snapshot_ ? snapshot_->files : kNone, running(), started_, clock_());
}

QString ActiveTransferView::totalsText() const {
  return hasEntries() ? QString::fromStdString(totals().text()) : QString();
}

QString ActiveTransferView::timeLeftText() const {
  return hasEntries() ? QString::fromStdString(totals().timeLeftText()) : QString();
}

QString ActiveTransferView::snapshotPhase() const {
  return snapshot_ ? QString::fromStdString(snapshot_->phase) : QString();
}

QVariantList ActiveTransferView::rows() const {
  const std::optional<std::size_t> entryCount =
      snapshot_ ? std::optional<std::size_t>(snapshot_->files.size()) : std::nullopt;
  const std::size_t count = fileRowCount(static_cast<std::size_t>(sources_.size()), entryCount);
  const bool receive = direction_ == QLatin1String("Receive");
  QVariantList rows;
  for (std::size_t i = 0; i < count; ++i) {
    const formats::TindrelTransferFileProgress* entry =
        snapshot_ && i < snapshot_->files.size() ? &snapshot_->files[i] : nullptr;
    const QString source =
        i < static_cast<std::size_t>(sources_.size()) ? sources_[static_cast<int>(i)] : QString();
    const bool restoredExists = entry && entry->restoredFile && exists_(*entry->restoredFile);
    QString shown;
    if (receive) {
      if (restoredExists) shown = QString::fromStdString(entry->restoredFile->string());
    } else {
      shown = source;
    }
    QString name;
    if (!shown.isEmpty()) {
      name = QFileInfo(shown).fileName();
    } else if (entry) {
      name = QString::fromStdString(entry->name);
    } else if (!source.isEmpty()) {
      name = QFileInfo(source).fileName();
    } else {
      name = QStringLiteral("Encrypted package %1").arg(i + 1);
    }
    const double fraction = fileFraction(entry);
    QVariantMap row;
    row[QStringLiteral("name")] = name;
    row[QStringLiteral("shownPath")] = shown;
    row[QStringLiteral("fraction")] = fraction;
    row[QStringLiteral("percent")] = QString::fromStdString(percentText(fraction));
    row[QStringLiteral("state")] =
        QString::fromStdString(fileStateText(outcomeValue(), entry, restoredExists));
    rows.push_back(row);
  }
  return rows;
}

}  // namespace tindrel::screens
