#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdlib>

#include "support/PrivateXdgFolders.h"

// The account model writes preferences and receipts under the XDG folders; every run gets its
// own, so nothing of the developer's is read or changed.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tindrel::testing::PrivateXdgFolders folders;
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Harrowmead"));
  QCoreApplication::setApplicationName(QStringLiteral("TindrelAccountTests"));
  return RUN_ALL_TESTS();
}
