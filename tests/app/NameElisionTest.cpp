#include <gtest/gtest.h>

#include <QFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include "app/files/NameElision.h"

namespace tindrel::app {
namespace {

// Lines of `perLine` UTF-16 units, broken anywhere, at most `lines` of them: a stand-in for a
// font whose every character is as wide as the next.
NameFits fixedLines(qsizetype perLine, int lines) {
  return [perLine, lines](const QString& text, qsizetype extensionStart) {
    if (text.size() > perLine * lines) return false;
    for (qsizetype start = perLine; start < text.size(); start += perLine) {
      if (extensionStart >= 0 && start > extensionStart) return false;
    }
    return true;
  };
}

QString repeated(const char* text, int times) { return QString::fromUtf8(text).repeated(times); }

// Whether every cut of `elided` (its start and its end around the ellipsis) falls on a bound
// between characters of `name`.
bool cutsBetweenCharacters(const QString& name, const QString& elided) {
  const qsizetype at = elided.indexOf(QChar(kNameEllipsis));
  if (at < 0) return elided == name;
  const QString head = elided.left(at);
  const QString tail = elided.mid(at + 1);
  if (!name.startsWith(head) || !name.endsWith(tail)) return false;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  finder.setPosition(head.size());
  const bool headAtBound = finder.isAtBoundary();
  finder.setPosition(name.size() - tail.size());
  return headAtBound && finder.isAtBoundary();
}

TEST(NameElisionTest, LongNamesAreCutInTheMiddleKeepingTheExtension) {
  struct Case {
    const char* name;
    QString fileName;
    NameFits fits;
    QString expected;
  };
  const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
  const Case cases[] = {
      {"a name that fits stays whole", QStringLiteral("notes.txt"), fixedLines(20, 1),
       QStringLiteral("notes.txt")},
      {"extension kept, half the room at each end", alphabet + QStringLiteral(".txt"),
       fixedLines(20, 1), QStringLiteral("abcdefghij…56789.txt")},
      {"no extension", alphabet, fixedLines(20, 1), QStringLiteral("abcdefghij…123456789")},
      {"a hidden file's dot is no extension", QStringLiteral(".") + alphabet, fixedLines(20, 1),
       QStringLiteral(".abcdefghi…123456789")},
      {"a sentence after the last dot is no extension",
       QStringLiteral("Minutes of the meeting. Final version for everyone"), fixedLines(20, 1),
       QStringLiteral("Minutes of… everyone")},
      {"a very long extension is cut like the rest", QStringLiteral("report.") + alphabet,
       fixedLines(20, 1), QStringLiteral("report.abc…123456789")},
      {"the extension takes the end's whole room",
       QStringLiteral("abcdefghijklmnopqrstuvwxyz.markdown"), fixedLines(12, 1),
       QStringLiteral("ab….markdown")},
      {"at the least the ellipsis and the extension",
       QStringLiteral("abcdefghijklmnopqrstuvwxyz.markdown"), fixedLines(4, 1),
       QStringLiteral("….markdown")},
      // A whole name on three lines had its extension split, ".tx" over "t".
      {"the extension is never split across lines",
       QStringLiteral("abcdefghijklmnopqrstuvwxyz01234567.txt"), fixedLines(12, 4),
       QStringLiteral("abcdefghijklmnopqr…vwxyz01234567.txt")},
      {"combining marks stay with their letter", repeated("e\u0301", 30) + QStringLiteral(".txt"),
       fixedLines(20, 1),
       repeated("e\u0301", 6) + QStringLiteral("…") + repeated("e\u0301", 1) +
           QStringLiteral(".txt")},
      {"an emoji with its skin tone is one character",
       repeated("\U0001F44D\U0001F3FD", 12) + QStringLiteral(".png"), fixedLines(29, 1),
       repeated("\U0001F44D\U0001F3FD", 5) + QStringLiteral("…") +
           repeated("\U0001F44D\U0001F3FD", 1) + QStringLiteral(".png")},
  };
  for (const Case& c : cases) {
    const QString elided = elideNameMiddle(c.fileName, c.fits);
    EXPECT_EQ(elided, c.expected) << c.name;
    EXPECT_TRUE(cutsBetweenCharacters(c.fileName, elided)) << c.name;
  }
}

// Emoji joined into one picture (a family) and flags are each a single character as well.
TEST(NameElisionTest, JoinedEmojiAndFlagsAreNeverCutInside) {
  const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
  const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
  for (const QString& glyph : {family, flag}) {
    const QString name = glyph.repeated(20) + QStringLiteral(".jpeg");
    for (qsizetype room = 6; room < 60; ++room) {
      const QString elided = elideNameMiddle(name, fixedLines(room, 1));
      EXPECT_TRUE(elided.endsWith(QStringLiteral(".jpeg"))) << room;
      EXPECT_TRUE(cutsBetweenCharacters(name, elided)) << room << " " << elided.toStdString();
    }
  }
}

int linesOf(const QString& text, const QFont& font, double width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

// A 250-character name wrapped into a nine-line wall in the selected transfer's details.
TEST(NameElisionTest, AWrappedNameTakesAtMostThreeLinesInARealFont) {
  QFont font;
  font.setPixelSize(12);
  const QString name =
      QStringLiteral("Quarterly_report_") + QString(229, QLatin1Char('x')) + QStringLiteral(".txt");
  ASSERT_EQ(name.size(), 250);
  const double width = 192;
  ASSERT_GT(linesOf(name, font, width), 3);

  const QString elided = elideNameToLines(name, font, width, kNameLinesWithoutLimit);
  EXPECT_LE(linesOf(elided, font, width), 3);
  EXPECT_GE(linesOf(elided, font, width), 2) << "cut far more than needed";
  EXPECT_TRUE(elided.startsWith(QStringLiteral("Quarterly_report_"))) << elided.toStdString();
  EXPECT_TRUE(elided.endsWith(QStringLiteral("xx.txt"))) << elided.toStdString();
  EXPECT_TRUE(elided.contains(QChar(kNameEllipsis)));

  EXPECT_EQ(elideNameToLines(QStringLiteral("notes.txt"), font, width, 3), "notes.txt");
  // Before the view is laid out there is no width to cut to.
  EXPECT_EQ(elideNameToLines(name, font, 0, 3), name);
}

QStringList manyNames(int count) {
  QStringList names;
  for (int i = 0; i < count; ++i) {
    names << QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
  }
  return names;
}

// The names line of a selected entry is made from the names near its two ends only, and reads
// exactly as the whole list joined and then cut would.
TEST(NameElisionTest, ANamesLineFromTheEndsReadsAsTheWholeListJoinedAndCut) {
  QFont font;
  font.setPixelSize(11);
  const QString separator = QStringLiteral(", ");
  struct Case {
    int names;
    double width;
  };
  for (const Case& c : {Case{1, 192}, Case{3, 192}, Case{40, 192}, Case{3'000, 192},
                        Case{3'000, 60}, Case{3'000, 900}}) {
    SCOPED_TRACE(::testing::Message() << c.names << " names at " << c.width);
    const QStringList names = manyNames(c.names);
    const QString whole = elideNameToLines(names.join(separator), font, c.width, 3);
    EXPECT_EQ(elideJoinedToLines(names, separator, font, c.width, 3), whole);
  }
  // Not yet laid out: a few lines' worth of each end, the middle marked as left out.
  const QString unlaid = elideJoinedToLines(manyNames(10'000), separator, font, 0, 3);
  EXPECT_LT(unlaid.size(), 4'000);
  EXPECT_TRUE(unlaid.startsWith(QStringLiteral("IMG_00000.jpg, ")));
  EXPECT_TRUE(unlaid.endsWith(QStringLiteral(", IMG_09999.jpg")));
  EXPECT_TRUE(unlaid.contains(QChar(kNameEllipsis)));
}

TEST(NameElisionTest, JoiningKeepsBothEndsAndMarksWhatItLeavesOut) {
  const QString separator = QStringLiteral(", ");
  EXPECT_EQ(joinKeepingEnds({}, separator, 10), QString());
  EXPECT_EQ(joinKeepingEnds({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}, separator, 10),
            QStringLiteral("a.jpg, b.jpg"));
  const QString kept = joinKeepingEnds(manyNames(10'000), separator, 30);
  EXPECT_EQ(kept, QStringLiteral("IMG_00000.jpg, IMG_00001.jpg, ") + QChar(kNameEllipsis) +
                      QStringLiteral(", IMG_09998.jpg, IMG_09999.jpg"));
  // A name of joined emoji is never split where the text is cut.
  const QString family = QString::fromUtf8(
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80"
      "\x8D\xF0\x9F\x91\xA7");
  const QString emoji = joinKeepingEnds(QStringList(200, family), separator, 7);
  EXPECT_TRUE(cutsBetweenCharacters(QStringList(200, family).join(separator), emoji))
      << emoji.toStdString();
}

}  // namespace
}  // namespace tindrel::app
