/*
 * Checks the value type for failed file reads: its factories must give distinct, non-empty texts,
 * what() must return the same text as errorDescription(), and two errors of one kind must still
 * differ when their texts do.
 */
#include <gtest/gtest.h>

#include <set>

#include "controller/files/FileReadError.h"

namespace tindrel::controller {
namespace {

TEST(FileReadErrorTest, EachCaseHasItsOwnFixedText) {
  const FileReadError cases[] = {FileReadError::fileReadUnknown(),
                                 FileReadError::fileReadTooLarge(),
                                 FileReadError::fileReadNoSuchFile()};
  // A set drops duplicates, so a size of 3 after three inserts proves that no two texts are equal.
  std::set<std::string> texts;
  for (const FileReadError& error : cases) {
    EXPECT_FALSE(error.errorDescription().empty());
    EXPECT_STREQ(error.what(), error.errorDescription().c_str());
    texts.insert(error.errorDescription());
  }
  EXPECT_EQ(texts.size(), 3u);
  EXPECT_EQ(FileReadError::fileReadTooLarge().kind(), FileReadError::Kind::fileReadTooLarge);
  EXPECT_EQ(FileReadError::fileReadNoSuchFile().kind(), FileReadError::Kind::fileReadNoSuchFile);
}

TEST(FileReadErrorTest, AChangedSelectionIsAnUnknownReadErrorWithItsOwnText) {
  const FileReadError changed = FileReadError::selectionChanged();
  EXPECT_EQ(changed.kind(), FileReadError::Kind::fileReadUnknown);
  EXPECT_EQ(changed.errorDescription(),
            "A selected file changed. Select the files again before sending.");
  // Both errors have the kind fileReadUnknown, so this holds only if the comparison looks beyond
  // the kind.
  EXPECT_FALSE(changed == FileReadError::fileReadUnknown());
}

}  // namespace
}  // namespace tindrel::controller
