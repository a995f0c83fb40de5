#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "screens/ActiveTransferRules.h"

namespace tindrel::screens {

// A progress snapshot as the ports hand it to the screen: shared and never changed, so passing a
// snapshot of thousands of files through a binding copies a pointer, not the files.
using SharedProgress = std::shared_ptr<const formats::TindrelTransferProgress>;

// A progress snapshot as a map, for tests and screenshots that write their states by hand:
// {"phase": text, "files": [one map per entry with name, phase, completedBytes, totalBytes,
// isComplete and restoredFile (a path; "" for none)]}; an empty map for no snapshot. The two
// functions are inverse; a map that lacks "files" is none.
QVariantMap progressToMap(const std::optional<formats::TindrelTransferProgress>& progress);
std::optional<formats::TindrelTransferProgress> progressFromMap(const QVariantMap& map);

// What a port's `transferProgress` holds: the shared snapshot, or none.
QVariant progressValue(SharedProgress progress);

// One row of the file list as the screen shows it.
struct FileProgressRow {
  QString name;          // the row's file or package name
  QString progressName;  // the name in the progress bar's label: "file N" when nothing names it
  QString shownPath;     // the file shown with its actions; empty for an encrypted-package row
  double fraction = 0;
  QString percent;
  QString state;
};

class ActiveTransferView;

// The screen's file list as a list model, so the view makes rows only as they scroll into sight
// and asks for each row's values as it makes it. A new snapshot changes every row's values but
// rebuilds no row.
class FileProgressRows : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    nameRole = Qt::UserRole + 1,
    progressNameRole,
    shownPathRole,
    fractionRole,
    percentRole,
    stateRole
  };

  explicit FileProgressRows(const ActiveTransferView& view, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The view's values changed: the count follows, and the rows shown are asked again.
  void refresh(int count);

 private:
  const ActiveTransferView& view_;
  int count_ = 0;
};

// The active-transfer screen's presenter: what the screen shows, from the active transfer and the
// newest progress snapshot. It runs no timer: the elapsed time and the time left are taken each
// time they are read, which is whenever the model publishes a change.
class ActiveTransferView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // "Wireless" or "Cable"; "Send" or "Receive"; "" while running, else "finished", "stopped",
  // "failed".
  Q_PROPERTY(QString method READ method WRITE setMethod NOTIFY changed)
  Q_PROPERTY(QString direction READ direction WRITE setDirection NOTIFY changed)
  Q_PROPERTY(QString outcome READ outcome WRITE setOutcome NOTIFY changed)
  Q_PROPERTY(QStringList sourceFiles READ sourceFiles WRITE setSourceFiles NOTIFY changed)
  // The snapshot: a port's shared snapshot, or a map of progressToMap's form; none when empty.
  Q_PROPERTY(QVariant progress READ progress WRITE setProgress NOTIFY changed)
  // An invalid time leaves the start as it is.
  Q_PROPERTY(QDateTime started READ startedTime WRITE setStartedTime NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool hasEntries READ hasEntries NOTIFY changed)
  Q_PROPERTY(double overallFraction READ overallFraction NOTIFY changed)
  Q_PROPERTY(QString overallPercent READ overallPercent NOTIFY changed)
  Q_PROPERTY(QString totalsText READ totalsText NOTIFY changed)
  Q_PROPERTY(QString timeLeftText READ timeLeftText NOTIFY changed)
  Q_PROPERTY(QString snapshotPhase READ snapshotPhase NOTIFY changed)
  // The file rows: name, progressName, shownPath, fraction, percent, state.
  Q_PROPERTY(QAbstractItemModel* files READ files CONSTANT)

 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit ActiveTransferView(QObject* parent = nullptr);

  // Tests and screenshots pass a fixed clock.
  void setClock(Clock clock);
  void setStarted(std::chrono::system_clock::time_point started);
  void setSnapshot(std::optional<formats::TindrelTransferProgress> snapshot);
  void setSharedSnapshot(SharedProgress snapshot);
  // Whether a restored file still exists; the file system by default.
  void setFileExists(std::function<bool(const std::filesystem::path&)> exists);

  QString method() const { return method_; }
  QString direction() const { return direction_; }
  QString outcome() const { return outcome_; }
  QStringList sourceFiles() const { return sources_; }
  void setMethod(const QString& method);
  void setDirection(const QString& direction);
  void setOutcome(const QString& outcome);
  void setSourceFiles(const QStringList& files);
  QVariant progress() const { return progressValue(snapshot_); }
  void setProgress(const QVariant& progress);
  QDateTime startedTime() const;
  void setStartedTime(const QDateTime& started);

  bool running() const { return outcome_.isEmpty(); }
  QString title() const;
  bool hasEntries() const { return snapshot_ && !snapshot_->files.empty(); }
  double overallFraction() const;
  QString overallPercent() const;
  QString totalsText() const;
  QString timeLeftText() const;
  QString snapshotPhase() const;
  QAbstractItemModel* files() { return &rows_; }

  // One pass per call; the existence of a restored file is asked only for the row asked for.
  int rowCount() const;
  FileProgressRow row(int index) const;

 signals:
  void changed();

 private:
  std::optional<Outcome> outcomeValue() const;
  Totals totals() const;
  // Announces a change of anything the screen shows, the rows included.
  void announce();

  QString method_ = QStringLiteral("Wireless");
  QString direction_ = QStringLiteral("Send");
  QString outcome_;
  QStringList sources_;
  SharedProgress snapshot_;
  std::chrono::system_clock::time_point started_{};
  Clock clock_;
  std::function<bool(const std::filesystem::path&)> exists_;
  FileProgressRows rows_;
};

}  // namespace tindrel::screens

Q_DECLARE_METATYPE(tindrel::screens::SharedProgress)
