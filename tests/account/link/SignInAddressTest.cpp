/*
 * Checks how a device link becomes the sign-in address for a browser: a base page, a path that
 * depends on the environment, and a fragment holding the code, the platform and the device name.
 * Most tests call signInAddress directly with a fixed time, which lets expiry be tested at its
 * exact boundary. The last one goes through MacDeviceAccountAPI, which supplies the page, the
 * clock reading and the device name itself.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QUrl>
#include <chrono>
#include <ostream>
#include <string>

#include "account/link/MacDeviceAccountAPI.h"
#include "account/link/SignInAddress.h"
#include "formats/PairLinks.h"
#include "support/ManualClock.h"

namespace tindrel::account {
namespace {

using namespace std::chrono_literals;

// The present moment for these tests. Expiries are offsets from it, so kNowMs + 60'000 is a code
// with one minute left.
constexpr qint64 kNowMs = 1'900'000'000'000;

std::chrono::system_clock::time_point atMs(qint64 ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// One row of the encoding table. The name becomes part of the test name, so it must be unique and
// use characters GoogleTest accepts there.
struct AddressCase {
  const char* name;
  QString code;
  QString deviceName;
  // What follows "#" in the address.
  QByteArray fragment;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name instead of the
// struct's raw bytes.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }

// Expected fragments are literal text, not computed with the encoder under test. For example, "Ü"
// is the UTF-8 bytes C3 9C and so becomes %C3%9C.
const AddressCase kAddressCases[] = {
    {"PlainValues", QStringLiteral("K7Q2"), QStringLiteral("Studio"),
     "code=K7Q2&platform=macos&name=Studio"},
    {"SpaceIsPercentEncoded", QStringLiteral("AB12"), QStringLiteral("Ada Mac"),
     "code=AB12&platform=macos&name=Ada%20Mac"},
    {"PlusBecomesPercent2B", QStringLiteral("A+B"), QStringLiteral("R+D"),
     "code=A%2BB&platform=macos&name=R%2BD"},
    // An ampersand or equals sign inside a value would otherwise make a fourth item.
    {"AmpersandAndEqualsStayInsideTheValue", QStringLiteral("X=1"), QStringLiteral("R&D=Lab"),
     "code=X%3D1&platform=macos&name=R%26D%3DLab"},
    {"NonAsciiIsUtf8Encoded", QStringLiteral("Ü1"), QStringLiteral("Ada’s"),
     "code=%C3%9C1&platform=macos&name=Ada%E2%80%99s"},
    {"HashAndPercentAreEncoded", QStringLiteral("C#1"), QStringLiteral("100%"),
     "code=C%231&platform=macos&name=100%25"},
    {"QueryAllowedPunctuationStays", QStringLiteral("a-b_c.d~e"), QStringLiteral("(x):y@z/?!"),
     "code=a-b_c.d~e&platform=macos&name=(x):y@z/?!"},
};

class SignInFragment : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SignInFragment, HoldsExactlyThreeEncodedItems) {
  const AddressCase& c = GetParam();
  const auto url = signInAddress(
      QStringLiteral("https://harrowmead.com/tindrel/"), AccountEnvironment::production,
      DeviceLink{c.code, "secret", kNowMs + 60'000}, c.deviceName, atMs(kNowMs));
  ASSERT_TRUE(url.has_value());
  // toEncoded keeps the percent escapes, whereas toString may decode some of them and hide a
  // difference.
  EXPECT_EQ(url->toEncoded(), "https://harrowmead.com/tindrel/sign-in/#" + c.fragment);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignInFragment, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignInAddress, SandboxUsesItsOwnPage) {
  const auto url =
      signInAddress(QStringLiteral("https://harrowmead.com/tindrel/"), AccountEnvironment::sandbox,
                    DeviceLink{"C1", "secret", kNowMs + 1}, "Mac", atMs(kNowMs));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->toEncoded(),
            "https://harrowmead.com/tindrel/sandbox-sign-in/#code=C1&platform=macos&name=Mac");
}

// A link is valid while the present is strictly before its expiry. The microsecond case fails if
// the present is rounded to the nearest millisecond, because that gives kNowMs, which already
// counts as expired.
TEST(SignInAddress, ExpiredOrExpiringCodeGivesNone) {
  const QString page = QStringLiteral("https://harrowmead.com/tindrel/");
  // Expiring exactly now counts as expired.
  EXPECT_FALSE(signInAddress(page, AccountEnvironment::production, DeviceLink{"C1", "s", kNowMs},
                             "Mac", atMs(kNowMs)));
  EXPECT_FALSE(signInAddress(page, AccountEnvironment::production,
                             DeviceLink{"C1", "s", kNowMs - 1}, "Mac", atMs(kNowMs)));
  // A moment less than a millisecond before the expiry still counts as unexpired.
  EXPECT_TRUE(signInAddress(page, AccountEnvironment::production, DeviceLink{"C1", "s", kNowMs},
                            "Mac", atMs(kNowMs) - 1us));
}

// The space makes the host invalid. The code still has a millisecond left, so expiry can't be what
// empties the result.
TEST(SignInAddress, UnparsablePageGivesNone) {
  EXPECT_FALSE(signInAddress(QStringLiteral("https://exa mple.com/tindrel/"),
                             AccountEnvironment::production, DeviceLink{"C1", "s", kNowMs + 1},
                             "Mac", atMs(kNowMs)));
}

TEST(SignInAddress, ClientBuildsItOnTheProductPageWithItsDeviceName) {
  testing::ManualClock clock(atMs(kNowMs));
  // The name callback returns surrounding whitespace on purpose: "\tLab + Co " must be trimmed to
  // "Lab + Co" before it is encoded as Lab%20%2B%20Co. Building an address sends no request, so
  // the client can be null.
  const MacDeviceAccountAPI api(AccountEnvironment::production,
                                QUrl("https://example.invalid/api/tindrel/device/"),
                                {nullptr, &clock, [] { return QStringLiteral("\tLab + Co "); }});
  const auto url = api.signInURL(DeviceLink{"C9", "s", kNowMs + 5000});
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->toEncoded(), QByteArray::fromStdString(formats::productWebPageURL()) +
                                  "sign-in/#code=C9&platform=macos&name=Lab%20%2B%20Co");
  // Five seconds lands exactly on the expiry of kNowMs + 5000, so the same link now gives no
  // address.
  clock.advance(5s);
  EXPECT_FALSE(api.signInURL(DeviceLink{"C9", "s", kNowMs + 5000}));
}

}  // namespace
}  // namespace tindrel::account
