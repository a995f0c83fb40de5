/*
 * Checks the readers that turn the account service's JSON bodies into link, status and error
 * values. Readable bodies are compared with a whole expected record, so a field that is misread
 * fails the comparison. Unreadable link and status bodies must end in an nlohmann exception, while
 * an error body without a usable code gives an empty optional instead. Most cases sit in tables
 * that feed parameterised suites, and one row struct serves the unreadable tables of both readers.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "account/link/DeviceLinkRecords.h"

namespace tindrel::account {
namespace {

using Entitlement = AccountEntitlement;
using Status = DeviceLinkStatus;

TEST(DeviceLinkReply, ReadsAllThreeKeysAndIgnoresOthers) {
  const DeviceLink link = readDeviceLink(
      R"({"userCode":"K7Q2","deviceSecret":"s3cr3t","expiresAtMs":1900000000123,"extra":[1]})");
  // The expiry needs more than 32 bits (1900000000123 is far above 4294967295), so a reader that
  // narrowed it would fail here. The array under "extra" must not disturb the three known keys.
  EXPECT_EQ(link, (DeviceLink{"K7Q2", "s3cr3t", 1900000000123}));
}

struct UnreadableCase {
  const char* name;
  QByteArray body;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Failures then show the row's name instead of a byte dump.
void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

// Each key is left out once and given a wrong type once, because a missing key and a mistyped one
// can fail at different points in a reader. The last two rows need checks beyond a plain nlohmann
// conversion to qint64, which would turn 1.5 into 1 and wrap 9223372036854775808, one past the
// largest qint64, to a negative expiry.
const UnreadableCase kUnreadableLinks[] = {
    {"NotJson", "<html>"},
    {"Empty", ""},
    {"NotAnObject", R"(["K7Q2"])"},
    {"MissingCode", R"({"deviceSecret":"s","expiresAtMs":1})"},
    {"MissingSecret", R"({"userCode":"c","expiresAtMs":1})"},
    {"MissingExpiry", R"({"userCode":"c","deviceSecret":"s"})"},
    {"CodeIsNumber", R"({"userCode":12,"deviceSecret":"s","expiresAtMs":1})"},
    {"SecretIsNull", R"({"userCode":"c","deviceSecret":null,"expiresAtMs":1})"},
    {"ExpiryIsText", R"({"userCode":"c","deviceSecret":"s","expiresAtMs":"1"})"},
    {"ExpiryIsFraction", R"({"userCode":"c","deviceSecret":"s","expiresAtMs":1.5})"},
    {"ExpiryBeyondInt64",
     R"({"userCode":"c","deviceSecret":"s","expiresAtMs":9223372036854775808})"},
};

class UnreadableLink : public ::testing::TestWithParam<UnreadableCase> {};

// The base exception type is expected, so parse errors, type errors and missing keys pass alike;
// which of them a row raises is left open.
TEST_P(UnreadableLink, ThrowsTheJsonReadersError) {
  EXPECT_THROW(readDeviceLink(GetParam().body), nlohmann::json::exception);
}

// The row name becomes part of the test name. It must be unique within the table and use letters,
// digits or underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableLink, ::testing::ValuesIn(kUnreadableLinks),
                         [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* name;
  QByteArray body;
  Status expected;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

// An absent entitlement and a null one both read as none. The plan rows also fix that an unknown
// key inside the entitlement ("x") is ignored, and that an expiry of -1 is passed on as it is: the
// reader does not judge whether an entitlement has run out.
const StatusCase kStatuses[] = {
    {"PendingWithoutEntitlement",
     R"({"state":"pending","environment":"Production"})",
     {Status::State::pending, std::nullopt, AccountEnvironment::production}},
    {"NullEntitlementIsNone",
     R"({"state":"linked","entitlement":null,"environment":"Sandbox"})",
     {Status::State::linked, std::nullopt, AccountEnvironment::sandbox}},
    {"FiveGigabytePlan",
     R"({"state":"linked","environment":"Production","entitlement":{"plan":"5gb","productId":"p.5","expiresAtMs":42,"x":1}})",
     {Status::State::linked, Entitlement{Entitlement::Plan::fiveGB, "p.5", 42},
      AccountEnvironment::production}},
    {"UnlimitedPlan",
     R"({"state":"linked","environment":"Production","entitlement":{"plan":"unlimited","productId":"p.u","expiresAtMs":-1}})",
     {Status::State::linked, Entitlement{Entitlement::Plan::unlimited, "p.u", -1},
      AccountEnvironment::production}},
};

class ReadableStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ReadableStatus, Reads) {
  EXPECT_EQ(readDeviceLinkStatus(GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadableStatus, ::testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

// Words outside the known set throw rather than falling back to a default. A "free" plan is
// therefore an unreadable entitlement, not an absent one, and "Linked" does not match "linked".
const UnreadableCase kUnreadableStatuses[] = {
    {"FreePlanIsNoEntitlement",
     R"({"state":"linked","environment":"Production","entitlement":{"plan":"free","productId":"p","expiresAtMs":1}})"},
    {"OtherStateWord", R"({"state":"approved","environment":"Production"})"},
    {"StateCaseMatters", R"({"state":"Linked","environment":"Production"})"},
    {"UnknownEnvironment", R"({"state":"linked","environment":"Staging"})"},
    {"MissingEnvironment", R"({"state":"linked"})"},
    {"EntitlementNotAnObject",
     R"({"state":"linked","environment":"Production","entitlement":"5gb"})"},
    {"EntitlementMissingProduct",
     R"({"state":"linked","environment":"Production","entitlement":{"plan":"5gb","expiresAtMs":1}})"},
};

class UnreadableStatus : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableStatus, ThrowsTheJsonReadersError) {
  EXPECT_THROW(readDeviceLinkStatus(GetParam().body), nlohmann::json::exception);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableStatus, ::testing::ValuesIn(kUnreadableStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

// Failed replies can carry any body at all, so the code is optional and this reader reports its
// absence without throwing, unlike the two record readers.
TEST(ErrorBody, GivesTheCodeOnlyForAnObjectWithAStringError) {
  EXPECT_EQ(readErrorCode(R"({"error":"device_link_unavailable","detail":1})"),
            "device_link_unavailable");
  EXPECT_EQ(readErrorCode(""), std::nullopt);
  EXPECT_EQ(readErrorCode("not json"), std::nullopt);
  // The key is there but holds a number, which must not be turned into the text "404".
  EXPECT_EQ(readErrorCode(R"({"error":404})"), std::nullopt);
  // An array that contains the word is not an object with that key.
  EXPECT_EQ(readErrorCode(R"(["error"])"), std::nullopt);
}

TEST(Environment, RawValuesRoundTrip) {
  EXPECT_EQ(rawValue(AccountEnvironment::production), "Production");
  EXPECT_EQ(rawValue(AccountEnvironment::sandbox), "Sandbox");
  EXPECT_EQ(accountEnvironmentFromRawValue("Sandbox"), AccountEnvironment::sandbox);
  // The lookup is case-sensitive: the lower-case word matches neither raw value and gives no
  // environment.
  EXPECT_EQ(accountEnvironmentFromRawValue("production"), std::nullopt);
}

}  // namespace
}  // namespace tindrel::account
