/*
 * Checks how a batch of received files is merged with the files already listed and with the
 * history. Small builders turn bare names into files, lists and history entries, and the two
 * `names` overloads turn results back into strings, so that table rows can be written and compared
 * as names. The merge is checked for its order and for what counts as fresh, the prepared batch
 * for its flag of change, and the base for telling whether its lists are still the ones in place.
 */
#include <gtest/gtest.h>

#include <QUuid>
#include <string>
#include <vector>

#include "controller/ReceivedMerge.h"

namespace tindrel::controller {
namespace {

MacTransferFile file(const std::string& name) {
  MacTransferFile made;
  made.url = QUrl::fromLocalFile(QStringLiteral("/received/") + QString::fromStdString(name));
  made.name = QString::fromStdString(name);
  made.kind = QStringLiteral("File");
  return made;
}

QList<MacTransferFile> files(const std::vector<std::string>& names) {
  QList<MacTransferFile> made;
  for (const auto& name : names) made.push_back(file(name));
  return made;
}

// The URLs come from file(), so an entry and a listed file of the same name carry the same URL and
// can match. Names and files are filled in step, one of each per name.
MacTransferRecord entry(const char* direction, const std::vector<std::string>& names) {
  MacTransferRecord record;
  record.id = QUuid::createUuid();
  record.method = QStringLiteral("Wireless");
  record.direction = QString::fromLatin1(direction);
  for (const auto& name : names) {
    record.names.push_back(QString::fromStdString(name));
    record.files.push_back(file(name).url);
  }
  return record;
}

std::vector<std::string> names(const QList<MacTransferFile>& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.name.toStdString());
  return out;
}

std::vector<std::string> names(const QStringList& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.toStdString());
  return out;
}

// In the second row the batch c, a goes first, then b and d from the earlier a, b, d, as a is
// named again. The history is empty there, so c and a are both fresh. In the third row b has a
// receive entry, which leaves a and c fresh although b is still shown.
TEST(MergeReceived, PutsTheBatchFirstAndRecordsOnlyWhatNoReceiveEntryNames) {
  struct Case {
    const char* name;
    std::vector<std::string> batch;
    std::vector<std::string> earlier;
    std::vector<MacTransferRecord> history;
    std::vector<std::string> restored;
    std::vector<std::string> fresh;
  };
  const Case cases[] = {
      {"all new onto nothing", {"a", "b"}, {}, {}, {"a", "b"}, {"a", "b"}},
      {"earlier entries follow, less those named again",
       {"c", "a"},
       {"a", "b", "d"},
       {},
       {"c", "a", "b", "d"},
       {"c", "a"}},
      {"known by a receive entry: shown again, not recorded",
       {"a", "b", "c"},
       {"b"},
       {entry("Receive", {"b"})},
       {"a", "b", "c"},
       {"a", "c"}},
      {"a send entry naming the same file does not count",
       {"a"},
       {},
       {entry("Send", {"a"})},
       {"a"},
       {"a"}},
      {"everything known", {"a"}, {"x"}, {entry("Receive", {"a", "x"})}, {"a", "x"}, {}},
      // Known files are compared as the history keeps them, as encoded text.
      {"known, with spaces, escapes and accents in the name",
       {"Native Mac 100% été #1.jpg", "a"},
       {},
       {entry("Receive", {"Native Mac 100% été #1.jpg"})},
       {"Native Mac 100% été #1.jpg", "a"},
       {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<MacTransferRecord> history;
    for (const auto& record : c.history) history.push_back(record);
    const ReceivedMerge merge = mergeReceived(files(c.batch), files(c.earlier), history);
    EXPECT_EQ(names(merge.restored), c.restored);
    EXPECT_EQ(names(merge.freshNames), c.fresh);
    // The sizes must agree before the loop below uses one index for both lists.
    ASSERT_EQ(merge.fresh.size(), qsizetype(c.fresh.size()));
    for (qsizetype i = 0; i < merge.fresh.size(); ++i)
      EXPECT_EQ(merge.fresh[i], file(c.fresh[std::size_t(i)]).url);
  }
}

// A check's batch is merged on a worker; the GUI thread skips the list model's reset, and the
// comparison that used to decide it, when the merge changed nothing.
TEST(PrepareReceived, SaysWhetherTheMergeChangedTheListAndKeepsTheBatchFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> batch;
    std::vector<std::string> earlier;
    bool changed;
  };
  const Case cases[] = {
      {"the same files again, in the same order", {"a", "b"}, {"a", "b"}, false},
      {"a repeated check of the whole list", {"a", "b", "c"}, {"a", "b", "c"}, false},
      {"one file again, moved to the top", {"b"}, {"a", "b"}, true},
      {"a new file", {"c"}, {"a"}, true},
      {"the first files", {"a"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order counts as well as the content: b merged onto a, b gives b, a, the same files but a
    // changed list. With a, b onto a, b the result equals what was there, and the flag stays
    // false.
    const PreparedReceive prepared =
        prepareReceived(files(c.batch), ReceivedBase{files(c.earlier), {}});
    EXPECT_EQ(prepared.restoredChanged, c.changed);
    EXPECT_EQ(names(prepared.batch()), c.batch);
    EXPECT_EQ(prepared.merge.restored,
              mergeReceived(files(c.batch), files(c.earlier), {}).restored);
  }
}

// The GUI thread takes a prepared batch in only while the lists it was merged against are still
// in place; otherwise it would drop files published meanwhile.
TEST(PrepareReceived, HoldsAsCurrentOnlyTheVeryListsItWasMergedAgainst) {
  const QList<MacTransferFile> restored = files({"a"});
  const QList<MacTransferRecord> history{entry("Receive", {"a"})};
  const ReceivedBase base{restored, history};
  EXPECT_TRUE(base.isCurrent(restored, history));

  // The copy shares its data with the original until the edit below, which detaches it. The base
  // keeps the old list, so it no longer matches.
  QList<MacTransferFile> edited = restored;
  edited[0].name = QStringLiteral("b");
  QList<MacTransferRecord> longer = history;
  longer.push_back(entry("Send", {"x"}));
  EXPECT_FALSE(base.isCurrent(edited, history));
  EXPECT_FALSE(base.isCurrent(restored, longer));
  // Equal but made anew: another list, so the batch is merged again, at no loss.
  EXPECT_FALSE(base.isCurrent(files({"a"}), history));
  // Nothing is nothing, however it was made.
  QList<MacTransferFile> reserved;
  // Reserving gives the empty list storage of its own, unlike the default one in the base, so a
  // comparison of storage alone would call them different.
  reserved.reserve(8);
  EXPECT_TRUE(ReceivedBase{}.isCurrent(reserved, {}));
}

}  // namespace
}  // namespace tindrel::controller
