#pragma once

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "screens/ActiveTransferRules.h"

namespace tindrel::screens {

// A progress snapshot as it crosses into QML: {"phase": text, "files": [one map per entry with
// name, phase, completedBytes, totalBytes, isComplete and restoredFile (a path; "" for none)]};
// an empty map for no snapshot. The two functions are inverse; a map that lacks "files" is none.
QVariantMap progressToMap(const std::optional<formats::TindrelTransferProgress>& progress);
std::optional<formats::TindrelTransferProgress> progressFromMap(const QVariantMap& map);

// The active-transfer screen's presenter: what the screen shows, from the active transfer and the
// newest progress snapshot. While the operation runs it re-evaluates the time left every second,
// so the estimate moves even when no snapshot arrives.
class ActiveTransferView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // "Wireless" or "Cable"; "Send" or "Receive"; "" while running, else "finished", "stopped",
  // "failed".
  Q_PROPERTY(QString method READ method WRITE setMethod NOTIFY changed)
  Q_PROPERTY(QString direction READ direction WRITE setDirection NOTIFY changed)
  Q_PROPERTY(QString outcome READ outcome WRITE setOutcome NOTIFY changed)
  Q_PROPERTY(QStringList sourceFiles READ sourceFiles WRITE setSourceFiles NOTIFY changed)
  // The snapshot in the form of progressToMap; an empty map for none.
  Q_PROPERTY(QVariantMap progress READ progress WRITE setProgress NOTIFY changed)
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
  // One map per row: name, fraction, percent, state, shownPath (empty when no file is shown).
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit ActiveTransferView(QObject* parent = nullptr);

  // Tests and screenshots pass a fixed clock; the refresh still runs off the timer.
  void setClock(Clock clock);
  void setStarted(std::chrono::system_clock::time_point started);
  void setSnapshot(std::optional<formats::TindrelTransferProgress> snapshot);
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
  QVariantMap progress() const { return progressToMap(snapshot_); }
  void setProgress(const QVariantMap& progress);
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
  QVariantList rows() const;

  // Evaluates the time left again; the timer calls it every second while the operation runs.
  Q_INVOKABLE void refresh();

 signals:
  void changed();

 private:
  std::optional<Outcome> outcomeValue() const;
  Totals totals() const;
  void restartTimer();

  QString method_ = QStringLiteral("Wireless");
  QString direction_ = QStringLiteral("Send");
  QString outcome_;
  QStringList sources_;
  std::optional<formats::TindrelTransferProgress> snapshot_;
  std::chrono::system_clock::time_point started_{};
  Clock clock_;
  std::function<bool(const std::filesystem::path&)> exists_;
  QTimer refresh_;
};

}  // namespace tindrel::screens
