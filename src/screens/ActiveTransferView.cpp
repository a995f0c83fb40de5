/*
 * Turns a transfer's settings and its newest progress snapshot into the texts, fractions and file
 * rows that a QML screen binds to. Setters store an input and signal it; the computed values are
 * worked out from the stored inputs on each read. The list model keeps just its announced row
 * count and asks the view for a row's contents, so a change that touches rows has to go through
 * announce(), which syncs that count before changed() fires.
 */
#include "screens/ActiveTransferView.h"

#include <QFileInfo>
#include <QVariantMap>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tindrel::screens {

using controller::MacDirection;
using controller::MacMethod;

// A missing snapshot gives a map without a "files" key, while a snapshot with no files gives an
// empty list under that key; progressFromMap tells the two apart by the key alone.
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
  // The map carries no ids, so each entry gets its position: three entries become ids 0, 1 and 2,
  // whatever ids the snapshot held before progressToMap.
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

// A null snapshot still makes a variant of type SharedProgress, so setProgress recognises it by
// type and clears the snapshot without trying the map form.
QVariant progressValue(SharedProgress progress) { return QVariant::fromValue(std::move(progress)); }

FileProgressRows::FileProgressRows(const ActiveTransferView& view, QObject* parent)
    : QAbstractListModel(parent), view_(view) {}

int FileProgressRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count_;
}

QVariant FileProgressRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count_) return {};
  const FileProgressRow row = view_.row(index.row());
  switch (role) {
    case nameRole:
      return row.name;
    case progressNameRole:
      return row.progressName;
    case shownPathRole:
      return row.shownPath;
    case fractionRole:
      return row.fraction;
    case percentRole:
      return row.percent;
    case stateRole:
      return row.state;
    default:
      return {};
  }
}

QHash<int, QByteArray> FileProgressRows::roleNames() const {
  // The state is exposed as stateText because a QML Item already has a state property of its own,
  // which a delegate's property of that name would clash with.
  return {{nameRole, "name"},           {progressNameRole, "progressName"},
          {shownPathRole, "shownPath"}, {fractionRole, "fraction"},
          {percentRole, "percent"},     {stateRole, "stateText"}};
}

// Views need the begin and end calls around the change of count_, with the first and last row
// affected: going from 2 to 5 inserts rows 2 to 4, and going from 5 to 2 removes those same rows.
void FileProgressRows::refresh(int count) {
  if (count > count_) {
    beginInsertRows(QModelIndex(), count_, count - 1);
    count_ = count;
    endInsertRows();
  } else if (count < count_) {
    beginRemoveRows(QModelIndex(), count, count_ - 1);
    count_ = count;
    endRemoveRows();
  }
  // The signal names no roles, which tells views that all of them may have changed. With no rows
  // there is no valid first or last index to send.
  if (count_ > 0) emit dataChanged(index(0), index(count_ - 1));
}

ActiveTransferView::ActiveTransferView(QObject* parent)
    : QObject(parent),
      clock_([] { return std::chrono::system_clock::now(); }),
      exists_([](const std::filesystem::path& path) {
        // The error_code overload does not throw; a path that cannot be examined counts as
        // missing.
        std::error_code error;
        return std::filesystem::exists(path, error);
      }),
      rows_(*this, this) {
  // Members initialise in declaration order and started_ comes before clock_, so the clock is
  // called here, once it is set.
  started_ = clock_();
}

void ActiveTransferView::announce() {
  rows_.refresh(rowCount());
  emit changed();
}

void ActiveTransferView::setClock(Clock clock) {
  // The rows do not depend on the clock, so the model is left alone. started_ keeps the time taken
  // from the earlier clock.
  clock_ = std::move(clock);
  emit changed();
}

void ActiveTransferView::setStarted(std::chrono::system_clock::time_point started) {
  started_ = started;
  emit changed();
}

void ActiveTransferView::setSnapshot(std::optional<formats::TindrelTransferProgress> snapshot) {
  setSharedSnapshot(
      snapshot ? std::make_shared<const formats::TindrelTransferProgress>(std::move(*snapshot))
               : nullptr);
}

void ActiveTransferView::setSharedSnapshot(SharedProgress snapshot) {
  snapshot_ = std::move(snapshot);
  announce();
}

void ActiveTransferView::setFileExists(std::function<bool(const std::filesystem::path&)> exists) {
  exists_ = std::move(exists);
  announce();
}

void ActiveTransferView::setMethod(const QString& method) {
  if (method == method_) return;
  method_ = method;
  // Of the computed values only title() reads the method, so the rows need no refresh.
  emit changed();
}

void ActiveTransferView::setDirection(const QString& direction) {
  if (direction == direction_) return;
  direction_ = direction;
  announce();
}

void ActiveTransferView::setOutcome(const QString& outcome) {
  if (outcome == outcome_) return;
  outcome_ = outcome;
  announce();
}

void ActiveTransferView::setSourceFiles(const QStringList& files) {
  if (files == sources_) return;
  sources_ = files;
  announce();
}

// Takes either form of snapshot. A variant that yields no map with "files", an invalid one
// included, clears the snapshot.
void ActiveTransferView::setProgress(const QVariant& progress) {
  SharedProgress snapshot;
  if (progress.metaType() == QMetaType::fromType<SharedProgress>()) {
    snapshot = progress.value<SharedProgress>();
  } else if (auto map = progressFromMap(progress.toMap())) {
    snapshot = std::make_shared<const formats::TindrelTransferProgress>(std::move(*map));
  }
  if (snapshot == snapshot_) return;
  // A different pointer with equal contents is dropped too, which spares a refresh of all rows;
  // the old snapshot stays in place and the time texts are not read again on its account.
  if (snapshot && snapshot_ && *snapshot == *snapshot_) return;
  setSharedSnapshot(std::move(snapshot));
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

// Empty text means running and gives none, as does text other than these three; running() tests
// the string itself, not this result.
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

int ActiveTransferView::rowCount() const {
  // No snapshot and a snapshot without files are passed as different things, unset and 0, and
  // fileRowCount weighs each against the number of source files.
  const std::optional<std::size_t> entryCount =
      snapshot_ ? std::optional<std::size_t>(snapshot_->files.size()) : std::nullopt;
  return static_cast<int>(fileRowCount(static_cast<std::size_t>(sources_.size()), entryCount));
}

// Joins snapshot entries and source files by position. Either list may be shorter, so entry can be
// null and source empty, but index must not be negative.
FileProgressRow ActiveTransferView::row(int index) const {
  const auto i = static_cast<std::size_t>(index);
  const formats::TindrelTransferFileProgress* entry =
      snapshot_ && i < snapshot_->files.size() ? &snapshot_->files[i] : nullptr;
  const QString source = index < sources_.size() ? sources_[index] : QString();
  const bool restoredExists = entry && entry->restoredFile && exists_(*entry->restoredFile);
  FileProgressRow row;
  if (direction_ == QLatin1String("Receive")) {
    // A received file is shown only once exists_ confirms it; until then shownPath stays empty and
    // the name comes from the entry.
    if (restoredExists) row.shownPath = QString::fromStdString(entry->restoredFile->string());
  } else {
    row.shownPath = source;
  }
  const QString shownName =
      row.shownPath.isEmpty() ? QString() : QFileInfo(row.shownPath).fileName();
  const QString entryName = entry ? QString::fromStdString(entry->name) : QString();
  if (!shownName.isEmpty()) {
    row.name = shownName;
  } else if (!entryName.isEmpty()) {
    row.name = entryName;
  } else if (!source.isEmpty()) {
    // For instance, when receiving with no entry for row 0 and the source "/a/b.zip", the name
    // becomes "b.zip", while progressName below skips the source and becomes "file 1".
    row.name = QFileInfo(source).fileName();
  } else {
    row.name = QStringLiteral("Encrypted package %1").arg(index + 1);
  }
  if (!shownName.isEmpty()) {
    row.progressName = shownName;
  } else if (!entryName.isEmpty()) {
    row.progressName = entryName;
  } else {
    row.progressName = QStringLiteral("file %1").arg(index + 1);
  }
  row.fraction = fileFraction(entry);
  row.percent = QString::fromStdString(percentText(row.fraction));
  row.state = QString::fromStdString(fileStateText(outcomeValue(), entry, restoredExists));
  return row;
}

}  // namespace tindrel::screens
