#include "controller/ReceivedMerge.h"

#include <gtest/gtest.h>

#include <QUuid>
#include <string>
#include <vector>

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<MacTransferRecord> history;
    for (const auto& record : c.history) history.push_back(record);
    const ReceivedMerge merge = mergeReceived(files(c.batch), files(c.earlier), history);
    EXPECT_EQ(names(merge.restored), c.restored);
    EXPECT_EQ(names(merge.freshNames), c.fresh);
    ASSERT_EQ(merge.fresh.size(), qsizetype(c.fresh.size()));
    for (qsizetype i = 0; i < merge.fresh.size(); ++i)
      EXPECT_EQ(merge.fresh[i], file(c.fresh[std::size_t(i)]).url);
  }
}

}  // namespace
}  // namespace tindrel::controller
