#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "controller/ActivityHistory.h"
#include "controller/ControllerTestSupport.h"
#include "controller/MacTransfer.h"
#include "controller/MacTransferRecord.h"

namespace tindrel::controller {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string entry(int index, const std::string& method = "Wireless") {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", index);
  return std::string(R"({"id":")") + id + R"(","date":)" + std::to_string(780000000 + index) +
         R"(,"method":")" + method + R"(","direction":"Send","names":["n)" + std::to_string(index) +
         R"("],"files":["file:///tmp/n)" + std::to_string(index) + R"("]})";
}

std::string entries(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + entry(i);
  return text + "]";
}

class ActivityHistoryTest : public ::testing::Test {
 protected:
  std::unique_ptr<MacTransfer> modelOver(const std::string& contents) {
    writeText(bench.historyFile(), contents);
    return bench.makeModel();
  }
  std::vector<fs::path> setAsideFiles() const {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(bench.support()))
      if (item.path().filename().string().starts_with("history.json.unreadable-"))
        found.push_back(item.path());
    return found;
  }

  testing::ModelBench bench;
};

TEST_F(ActivityHistoryTest, ReadsTheFileAtConstructionOrStartsEmpty) {
  struct Fixture {
    const char* name;
    std::string contents;
    int count;
    std::function<void(const QList<MacTransferRecord>&)> check;
  };
  const Fixture fixtures[] = {
      // Older first: the file's order is kept, not sorted.
      {"valid", "[" + entry(1) + "," + entry(2) + "]", 2,
       [](const QList<MacTransferRecord>& records) {
         EXPECT_EQ(records[0].names, QStringList{QStringLiteral("n1")});
         EXPECT_EQ(records[1].names, QStringList{QStringLiteral("n2")});
       }},
      {"another platform's",
       R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","date":787230000.125,)"
       R"("method":"Wireless","direction":"Receive","names":["a b.jpg"],)"
       R"("files":["file:\/\/\/Users\/x\/a%20b.jpg"]},)"
       R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","date":787230001,)"
       R"("method":"Teleport","direction":"Sideways","names":[],"files":[]}])",
       2,
       [](const QList<MacTransferRecord>& records) {
         EXPECT_EQ(records[0].files,
                   QList<QUrl>{QUrl(QStringLiteral("file:///Users/x/a%20b.jpg"))});
         EXPECT_NEAR(secondsSinceReferenceDate(records[0].date), 787230000.125, 1e-6);
         EXPECT_EQ(secondsSinceReferenceDate(records[1].date), 787230001.0);
         // Unknown methods and directions are kept as written.
         EXPECT_EQ(records[1].method, QStringLiteral("Teleport"));
         EXPECT_EQ(records[1].direction, QStringLiteral("Sideways"));
       }},
      {"120 records, shown whole", entries(120), 120, {}},
      {"a record without names",
       "[" + entry(1) +
           R"(,{"id":"00000000-0000-4000-8000-000000000009","date":1,)"
           R"("method":"Cable","direction":"Send","files":[]}])",
       0,
       {}},
      {"a date of the wrong type",
       R"([{"id":"00000000-0000-4000-8000-000000000009","date":"yesterday",)"
       R"("method":"Cable","direction":"Send","names":[],"files":[]}])",
       0,
       {}},
      // A date of 9e10 s overflowed the clock's nanoseconds instead of being refused.
      {"a date past what the clock holds",
       R"([{"id":"00000000-0000-4000-8000-000000000009","date":9e10,)"
       R"("method":"Cable","direction":"Send","names":[],"files":[]}])",
       0,
       {}},
      {"a date far ahead, still on the clock",
       R"([{"id":"00000000-0000-4000-8000-000000000009","date":7.9e9,)"
       R"("method":"Cable","direction":"Send","names":[],"files":[]}])",
       1,
       [](const QList<MacTransferRecord>& records) {
         EXPECT_EQ(secondsSinceReferenceDate(records[0].date), 7.9e9);
       }},
      {"an id that is no UUID",
       R"([{"id":"nine","date":1,"method":"Cable","direction":"Send","names":[],"files":[]}])",
       0,
       {}},
      {"a file text that is no address",
       R"([{"id":"00000000-0000-4000-8000-000000000009","date":1,"method":"Cable",)"
       R"("direction":"Send","names":[],"files":["file:///a b"]}])",
       0,
       {}},
      {"an object, not an array", "{}", 0, {}},
      {"an empty file", "", 0, {}},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    const auto model = modelOver(fixture.contents);
    ASSERT_EQ(model->records().size(), fixture.count);
    EXPECT_EQ(model->recordsModel()->rowCount(), fixture.count);
    if (fixture.check) fixture.check(model->records());
    EXPECT_FALSE(model->notice());
  }
}

TEST_F(ActivityHistoryTest, TheNextEntryGoesFirstAndTrimsTheHistoryToOneHundred) {
  const auto model = modelOver(entries(120));
  const QList<MacTransferRecord> before = model->records();
  ASSERT_EQ(before.size(), 120);

  model->addHistory(MacMethod::cable, MacDirection::receive, {QStringLiteral("new.jpg")},
                    {QUrl(QStringLiteral("file:///tmp/new.jpg"))});

  ASSERT_EQ(model->records().size(), ActivityHistory::kLimit);
  EXPECT_EQ(model->records()[0].names, QStringList{QStringLiteral("new.jpg")});
  EXPECT_EQ(model->records()[0].method, QStringLiteral("Cable"));
  EXPECT_EQ(model->records()[0].direction, QStringLiteral("Receive"));
  EXPECT_EQ(model->records()[0].date, testing::kTestNow);
  EXPECT_EQ(model->records().mid(1), before.mid(0, 99));
  EXPECT_EQ(decodeRecords(readAll(bench.historyFile())), model->records());
  EXPECT_FALSE(model->notice());
  EXPECT_TRUE(setAsideFiles().empty());
}

// Regression: an undecodable history was overwritten by the next entry, silently losing up to
// 100 records.
TEST_F(ActivityHistoryTest, AnUndecodableFileIsMovedAsideBeforeTheFirstWrite) {
  for (const std::string& damaged : {std::string("[{\"id\":"), entries(3).replace(8, 1, "X")}) {
    SCOPED_TRACE(damaged);
    fs::remove_all(bench.support());
    const auto model = modelOver(damaged);
    EXPECT_TRUE(model->records().empty());
    // Reading alone changes nothing on disk.
    EXPECT_EQ(readAll(bench.historyFile()), damaged);

    model->addHistory(MacMethod::wireless, MacDirection::send, {QStringLiteral("a")}, {});
    model->addHistory(MacMethod::wireless, MacDirection::send, {QStringLiteral("b")}, {});

    const auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename(), "history.json.unreadable-20260101T000000Z");
    EXPECT_EQ(readAll(aside[0]), damaged);
    EXPECT_EQ(decodeRecords(readAll(bench.historyFile())).size(), 2);
    EXPECT_FALSE(model->notice());
  }
}

TEST_F(ActivityHistoryTest, AFailedWriteKeepsTheEntryAndSaysSoWithoutAnError) {
  // The support folder's place is taken by a plain file, so the folder cannot be made.
  writeText(bench.support(), "in the way");
  const auto model = bench.makeModel();
  model->setNotice(MacTransfer::Notice{QStringLiteral("Files sent."), false});

  model->addHistory(MacMethod::wireless, MacDirection::send, {QStringLiteral("a")}, {});

  EXPECT_EQ(model->records().size(), 1);
  ASSERT_TRUE(model->notice());
  EXPECT_EQ(model->notice()->text, MacTransfer::kHistoryNotSaved);
  EXPECT_FALSE(model->notice()->isError);
}

}  // namespace
}  // namespace tindrel::controller
