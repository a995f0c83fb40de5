// The entry of the benchmarks that draw the window's QML: offscreen, drawn in software, in
// folders of their own so nothing of the user's settings or data is read or written.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QQuickStyle>
#include <cstdlib>

#include "support/PrivateXdgFolders.h"

int main(int argc, char** argv) {
  tindrel::testing::PrivateXdgFolders folders;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
