#include <gtest/gtest.h>

#include <QString>
#include <filesystem>
#include <optional>

#include "controller/ControllerTestSupport.h"
#include "controller/MacMethod.h"
#include "controller/MacTransferFile.h"
#include "controller/MacTransferRecord.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

namespace fs = std::filesystem;

TEST(MacMethodTest, OnlyTheExactRawValuesMakeACase) {
  struct Case {
    const char* text;
    std::optional<MacMethod> method;
    std::optional<MacDirection> direction;
  };
  const Case cases[] = {
      {"Wireless", MacMethod::wireless, std::nullopt},
      {"Cable", MacMethod::cable, std::nullopt},
      {"Send", std::nullopt, MacDirection::send},
      {"Receive", std::nullopt, MacDirection::receive},
      {"wireless", std::nullopt, std::nullopt},
      {"CABLE", std::nullopt, std::nullopt},
      {"Send ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(methodFromRawValue(QString::fromUtf8(c.text)), c.method);
    EXPECT_EQ(directionFromRawValue(QString::fromUtf8(c.text)), c.direction);
  }
  for (const MacMethod method : kAllMethods)
    EXPECT_EQ(methodFromRawValue(rawValue(method)), method);
  for (const MacDirection direction : kAllDirections)
    EXPECT_EQ(directionFromRawValue(rawValue(direction)), direction);
}

TEST(MacTransferFileTest, SizeAndKindComeFromTheFileAndItsName) {
  testing::TempDir dir;
  const fs::path report = dir / "Report.pdf";
  testing::writeFile(report, testing::patternBytes(1500));
  const fs::path unknown = dir / "notes.zzqx";
  testing::writeFile(unknown, testing::patternBytes(10));
  const fs::path folder = dir / "Holiday";
  fs::create_directory(folder);

  const auto pdf = MacTransferFile::fromPath(report);
  EXPECT_EQ(pdf.name, QStringLiteral("Report.pdf"));
  EXPECT_EQ(pdf.size, QStringLiteral("2 KB"));
  EXPECT_NE(pdf.kind, QStringLiteral("File"));
  EXPECT_EQ(pdf.detail(), pdf.kind + QStringLiteral(" \u00B7 2 KB"));

  const auto other = MacTransferFile::fromPath(unknown);
  EXPECT_EQ(other.kind, QStringLiteral("File"));
  EXPECT_EQ(other.detail(), QStringLiteral("File \u00B7 10 bytes"));

  // A folder and a file that is gone have no size; the detail line is the kind alone.
  for (const fs::path& path : {folder, dir / "gone.zzqx"}) {
    const auto file = MacTransferFile::fromPath(path);
    EXPECT_EQ(file.size, std::nullopt) << path;
    EXPECT_EQ(file.detail(), file.kind) << path;
  }
}

TEST(MacTransferRecordTest, EncodesTheHistoryFormAndReadsItBack) {
  const MacTransferRecord record{
      QUuid::fromString(QStringLiteral("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}")),
      testing::kTestNow,
      QStringLiteral("Cable"),
      QStringLiteral("Send"),
      {QStringLiteral("a b.jpg")},
      {QUrl::fromLocalFile(QStringLiteral("/tmp/a b.tindrel"))}};
  const std::string bytes = encodeRecords({record});
  // 2026-01-01 is 788918400 s after 2001-01-01; keys in the order the product writes them.
  EXPECT_EQ(bytes, R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":788918400.0,)"
                   R"("method":"Cable","direction":"Send","names":["a b.jpg"],)"
                   R"("files":["file:///tmp/a%20b.tindrel"]}])");
  EXPECT_EQ(decodeRecords(bytes), QList<MacTransferRecord>{record});
}

// An address the parser reads in one form and writes in another must read the same after the
// next save, or a history read at start and saved again would no longer match itself.
TEST(MacTransferRecordTest, AnAddressReadsTheSameAfterItIsSavedAgain) {
  for (const char* address : {"file:///home/u##/notes%202.txt", "file:///a#b#c", "file:///a%23b"}) {
    const std::string bytes =
        std::string(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1.0,)") +
        R"("method":"Cable","direction":"Send","names":["a"],"files":[")" + address + R"("]}])";
    const QList<MacTransferRecord> read = decodeRecords(bytes);
    EXPECT_EQ(decodeRecords(encodeRecords(read)), read) << address;
  }
}

}  // namespace
}  // namespace tindrel::controller
