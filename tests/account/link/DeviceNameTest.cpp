/*
 * Checks how a computer's name becomes the device name sent to the account service. The cleaning
 * rule drops unwanted characters, cuts to 64 Unicode scalars, trims outer spaces and falls back to
 * "Mac" when nothing is left; the order of these steps shows in several rows. A second table
 * covers reading PRETTY_HOSTNAME out of machine-info text. The last test ties the rule to the real
 * system name.
 */
#include <gtest/gtest.h>

#include <QString>
#include <ostream>
#include <string>

#include "account/link/DeviceName.h"
#include "account/link/MacDeviceAccountAPI.h"

namespace tindrel::account {
namespace {

struct NameCase {
  const char* name;
  QString computerName;
  QString expected;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

// The unit may be longer than one QChar: 70 emoji make 140 UTF-16 units, which is what lets the
// table tell scalars from units.
QString repeated(const QString& unit, int times) {
  QString text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// The rows pin the order drop, cut, trim. In CutThenTrim, 63 letters plus " tail" are 68 scalars;
// the cut keeps 63 letters and the space, and the trim removes that space. In
// DroppedCharactersDoNotCount, 64 pairs of soft hyphen and z are 128 scalars, and all 64 z survive
// because the hyphens go before the cut.
const NameCase kNameCases[] = {
    {"PlainNameStays", QStringLiteral("Ada’s Laptop"), QStringLiteral("Ada’s Laptop")},
    {"EmptyBecomesMac", QString(), QStringLiteral("Mac")},
    {"TabsAndControlsOnlyBecomeMac", QStringLiteral("\t\t\u0001\u007F\n"), QStringLiteral("Mac")},
    {"NoBreakSpaceIsDroppedOrdinarySpaceStays", QStringLiteral("Office\u00A0Mac mini"),
     QStringLiteral("OfficeMac mini")},
    {"OtherSpaceSeparatorsAreDropped", QStringLiteral("A\u2003B\u3000C"), QStringLiteral("ABC")},
    {"LeadingAndTrailingSpacesAreTrimmed", QStringLiteral("   Studio  "), QStringLiteral("Studio")},
    {"FormatCharactersAreDropped", QStringLiteral("Zero\u200BWidth\uFEFF"),
     QStringLiteral("ZeroWidth")},
    {"LineAndParagraphSeparatorsAreDropped", QStringLiteral("One\u2028Two\u2029"),
     QStringLiteral("OneTwo")},
    {"PrivateUseIsDropped", QStringLiteral("Logo\uE000"), QStringLiteral("Logo")},
    {"UnassignedIsDropped", QStringLiteral("Gap\u0378"), QStringLiteral("Gap")},
    {"LoneSurrogateIsDropped", QStringLiteral("Half") + QChar(0xD800), QStringLiteral("Half")},
    // Scalars, not UTF-16 units: each emoji counts once.
    {"EmojiCountAsOneScalarEach", repeated(QStringLiteral("😀"), 70),
     repeated(QStringLiteral("😀"), 64)},
    {"SeventyScalarsKeepSixtyFour", repeated(QStringLiteral("x"), 70),
     repeated(QStringLiteral("x"), 64)},
    // The trim comes after the cut, so the result may be shorter than 64.
    {"CutThenTrim", repeated(QStringLiteral("y"), 63) + QStringLiteral(" tail"),
     repeated(QStringLiteral("y"), 63)},
    // Dropped characters do not count towards the 64.
    {"DroppedCharactersDoNotCount", repeated(QStringLiteral("\u00ADz"), 64),
     repeated(QStringLiteral("z"), 64)},
    {"PlusAndAmpersandStay", QStringLiteral("R&D + QA"), QStringLiteral("R&D + QA")},
};

class DeviceNameRule : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceNameRule, Cleans) {
  EXPECT_EQ(deviceNameFrom(GetParam().computerName), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceNameRule, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MachineInfoCase {
  const char* name;
  QByteArray content;
  QString expected;
};

void PrintTo(const MachineInfoCase& c, std::ostream* out) { *out << c.name; }

const MachineInfoCase kMachineInfoCases[] = {
    {"Unquoted", "PRETTY_HOSTNAME=Studio\n", QStringLiteral("Studio")},
    {"DoubleQuotedWithEscapes", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada\\\"s \\\\ Mac\"\n",
     QStringLiteral("Ada\"s \\ Mac")},
    {"SingleQuoted", "PRETTY_HOSTNAME='Büro Mac'\n", QStringLiteral("Büro Mac")},
    {"Absent", "CHASSIS=desktop\nDEPLOYMENT=production\n", QString()},
    {"OtherKeyWithSameEnding", "NOT_PRETTY_HOSTNAME=x\n", QString()},
};

class MachineInfo : public ::testing::TestWithParam<MachineInfoCase> {};

TEST_P(MachineInfo, GivesThePrettyHostName) {
  // QString compares null and empty as equal, so the rows without the key accept either as the
  // answer.
  EXPECT_EQ(prettyHostName(GetParam().content), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MachineInfo, ::testing::ValuesIn(kMachineInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The machine's real name is unknown here, so the test checks a property instead: a name that has
// already been cleaned must pass through the rule unchanged.
TEST(DeviceName, SystemNameFollowsTheRule) {
  const QString name = MacDeviceAccountAPI::deviceName();
  EXPECT_FALSE(name.isEmpty());
  EXPECT_EQ(deviceNameFrom(name), name);
}

}  // namespace
}  // namespace tindrel::account
