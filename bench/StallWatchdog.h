#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace tindrel::bench {

// Measures the longest gap between the GUI thread's timer ticks beyond their interval: the
// longest time a view would have waited for the GUI thread.
class StallWatchdog {
 public:
  static constexpr int kIntervalMs = 2;

  StallWatchdog() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 gap = clock_.nsecsElapsed();
      clock_.restart();
      longestNs_ = std::max(longestNs_, gap - qint64(kIntervalMs) * 1'000'000);
      phaseLongestNs_ = std::max(phaseLongestNs_, gap - qint64(kIntervalMs) * 1'000'000);
    });
  }
  // From here on, phaseStallMs covers only what follows.
  void startPhase() { phaseLongestNs_ = 0; }
  double phaseStallMs() const { return static_cast<double>(phaseLongestNs_) / 1e6; }
  void start() {
    clock_.start();
    timer_.start();
  }
  void stop() { timer_.stop(); }
  double longestStallMs() const { return static_cast<double>(longestNs_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longestNs_ = 0;
  qint64 phaseLongestNs_ = 0;
};

}  // namespace tindrel::bench
