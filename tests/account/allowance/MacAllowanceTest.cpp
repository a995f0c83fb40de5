/*
 * Checks how allowance replies are turned into either a MacAllowance or a typed error, and how
 * requests, endpoints and user texts are built. Most tests walk a table of inputs and expected
 * results, so a new case is usually one more row. Reply tests feed an action, an HTTP status and
 * raw bytes to allowanceFromReply, with no network involved. The refusal table goes through
 * outcomeOf, which folds success and refusal into one comparable value, while the decoding tests
 * call allowanceFromReply directly to see its fields or its other exception type.
 */
#include <gtest/gtest.h>

#include "account/allowance/MacAllowance.h"

namespace tindrel::account {
namespace {

using Kind = MacAllowanceError::Kind;

// The kind of refusal thrown, or none for an allowance that came back.
using Outcome = std::optional<Kind>;
// An empty optional compares unequal to each Kind, so a table column can hold success and refusals
// side by side.
constexpr Outcome Decoded = std::nullopt;

// Catches only MacAllowanceError. Any other exception leaves the helper and GoogleTest reports it
// as a failure of the running test, so a decoding error can't pass for a refusal. The decoded
// allowance is dropped, so wrong field values go unnoticed here; DecodesEveryField compares those.
Outcome outcomeOf(const QString& action, int status, const QByteArray& body) {
  try {
    allowanceFromReply(action, status, body);
    return Decoded;
  } catch (const MacAllowanceError& error) {
    return error.kind();
  }
}

// Holds just the three keys a success body can't do without; the undecodable bodies further down
// drop them one at a time. The opening brace must stay at index 0, because one row inserts another
// member at index 1.
const QByteArray kValidBody =
    R"({"allowance":{"plan":"free","starterAvailable":true,"rewardCredits":0}})";

// Pastes the code in unescaped, so it must not contain quotes or backslashes. For example,
// not_found becomes {"error":"not_found"}.
QByteArray errorBody(const char* code) { return QByteArray(R"({"error":")") + code + R"("})"; }

// Two expected results per reply, because the action can change the meaning: a 405 with
// method_not_allowed is legacy for "status" but unavailable for "reserve" and "settle".
struct ReplyCase {
  int status;
  QByteArray body;
  Outcome forStatus;
  Outcome forReserveAndSettle;
};

// An error code counts only together with its status: allowance_exceeded is limit under 409,
// linkRequired under 401 and unavailable under 400. Under 404 a missing code means legacy, yet an
// unknown one means unavailable. The rows for 199 and 300 carry a valid body to pin both edges of
// the 2xx range.
TEST(AllowanceFromReply, MapsEveryStatusAndErrorCodeForBothActionGroups) {
  const std::vector<ReplyCase> cases = {
      {200, kValidBody, Decoded, Decoded},
      {201, kValidBody, Decoded, Decoded},
      {299, kValidBody, Decoded, Decoded},
      // A 2xx body is not read for an error code.
      {200, QByteArray(kValidBody).insert(1, R"("error":"allowance_exceeded",)"), Decoded, Decoded},
      {401, {}, Kind::linkRequired, Kind::linkRequired},
      {401, errorBody("allowance_exceeded"), Kind::linkRequired, Kind::linkRequired},
      {401, "not json", Kind::linkRequired, Kind::linkRequired},
      {404, {}, Kind::legacy, Kind::legacy},
      {404, "<html>Not Found</html>", Kind::legacy, Kind::legacy},
      {404, errorBody("not_found"), Kind::legacy, Kind::legacy},
      {404, errorBody("allowance_disabled"), Kind::disabled, Kind::disabled},
      {404, errorBody("reservation_not_found"), Kind::reservationEnded, Kind::reservationEnded},
      {404, errorBody("method_not_allowed"), Kind::unavailable, Kind::unavailable},
      {404, errorBody("something_else"), Kind::unavailable, Kind::unavailable},
      // Codes are compared exactly.
      {404, errorBody("Allowance_Disabled"), Kind::unavailable, Kind::unavailable},
      {404, errorBody("NOT_FOUND"), Kind::unavailable, Kind::unavailable},
      // "error" that is not a string is no code at all.
      {404, R"({"error":404})", Kind::legacy, Kind::legacy},
      {405, errorBody("method_not_allowed"), Kind::legacy, Kind::unavailable},
      {405, {}, Kind::unavailable, Kind::unavailable},
      {405, errorBody("not_found"), Kind::unavailable, Kind::unavailable},
      {409, errorBody("allowance_exceeded"), Kind::limit, Kind::limit},
      {409, errorBody("too_many_reservations"), Kind::settlementPending, Kind::settlementPending},
      {409, errorBody("reservation_closed"), Kind::reservationEnded, Kind::reservationEnded},
      {409, errorBody("reservation_conflict"), Kind::reservationEnded, Kind::reservationEnded},
      {409, {}, Kind::unavailable, Kind::unavailable},
      {409, errorBody("Allowance_Exceeded"), Kind::unavailable, Kind::unavailable},
      {409, errorBody("reservation_not_found"), Kind::unavailable, Kind::unavailable},
      {400, errorBody("allowance_exceeded"), Kind::unavailable, Kind::unavailable},
      {403, {}, Kind::unavailable, Kind::unavailable},
      {500, errorBody("allowance_disabled"), Kind::unavailable, Kind::unavailable},
      {503, {}, Kind::unavailable, Kind::unavailable},
      {302, {}, Kind::unavailable, Kind::unavailable},
      {199, kValidBody, Kind::unavailable, Kind::unavailable},
      {300, kValidBody, Kind::unavailable, Kind::unavailable},
  };
  for (const auto& c : cases) {
    // All rows share the same three expectations, so without this trace a failure would not tell
    // which reply caused it.
    SCOPED_TRACE(testing::Message() << c.status << " " << c.body.toStdString());
    EXPECT_EQ(outcomeOf("status", c.status, c.body), c.forStatus);
    // "reserve" and "settle" are held to the same column, so a rule changed for just one of them
    // fails here.
    EXPECT_EQ(outcomeOf("reserve", c.status, c.body), c.forReserveAndSettle);
    EXPECT_EQ(outcomeOf("settle", c.status, c.body), c.forReserveAndSettle);
  }
}

// Unknown keys, both inside the allowance and beside it, must not stop the decoding. The limit of
// 5000000000 doesn't fit in 32 bits, a negative rewardCredits comes through unclamped, and
// resetsAt stays the text that was sent.
TEST(AllowanceFromReply, DecodesEveryField) {
  const QByteArray body = R"({"allowance":{"plan":"5gb","remainingBytes":1500000000,
      "limitBytes":5000000000,"remainingTransfers":3,"resetsAt":"2026-12-17T00:00:00Z",
      "starterAvailable":false,"rewardCredits":-2,"future":"ignored"},"other":1})";
  const MacAllowance expected{.plan = MacAllowance::Plan::fiveGB,
                              .remainingBytes = 1500000000,
                              .limitBytes = 5000000000,
                              .remainingTransfers = 3,
                              .resetsAt = QStringLiteral("2026-12-17T00:00:00Z"),
                              .starterAvailable = false,
                              .rewardCredits = -2};
  EXPECT_EQ(allowanceFromReply("status", 200, body), expected);
}

// An absent key and an explicit null must give the same empty optional, so both bodies are
// compared with one expected value. This holds for the four optional fields only: a null
// rewardCredits is rejected in the next test.
TEST(AllowanceFromReply, OptionalFieldsMayBeAbsentOrNull) {
  const MacAllowance minimal{.plan = MacAllowance::Plan::unlimited,
                             .remainingBytes = std::nullopt,
                             .limitBytes = std::nullopt,
                             .remainingTransfers = std::nullopt,
                             .resetsAt = std::nullopt,
                             .starterAvailable = true,
                             .rewardCredits = 7};
  EXPECT_EQ(allowanceFromReply(
                "status", 200,
                R"({"allowance":{"plan":"unlimited","starterAvailable":true,"rewardCredits":7}})"),
            minimal);
  EXPECT_EQ(allowanceFromReply("settle", 200,
                               R"({"allowance":{"plan":"unlimited","remainingBytes":null,
                                   "limitBytes":null,"remainingTransfers":null,"resetsAt":null,
                                   "starterAvailable":true,"rewardCredits":7}})"),
            minimal);
}

// Values are not coerced: 1 is no boolean, "0" is no number and 1.5 is not cut to 1. An optional
// field may be missing, but if present with the wrong type it spoils the whole body.
// 9223372036854775808 is one more than a qint64 can hold and must be refused rather than wrapped
// or rounded.
TEST(AllowanceFromReply, UndecodableSuccessBodiesThrowTheDecodingErrorNotARefusal) {
  const std::vector<QByteArray> bodies = {
      "",
      "not json",
      "[]",
      R"({"allowance":null})",
      R"({"plan":"free","starterAvailable":true,"rewardCredits":0})",
      R"({"allowance":{"starterAvailable":true,"rewardCredits":0}})",
      R"({"allowance":{"plan":"free","rewardCredits":0}})",
      R"({"allowance":{"plan":"free","starterAvailable":true}})",
      R"({"allowance":{"plan":"pro","starterAvailable":true,"rewardCredits":0}})",
      R"({"allowance":{"plan":"Free","starterAvailable":true,"rewardCredits":0}})",
      R"({"allowance":{"plan":"5GB","starterAvailable":true,"rewardCredits":0}})",
      R"({"allowance":{"plan":5,"starterAvailable":true,"rewardCredits":0}})",
      R"({"allowance":{"plan":"free","starterAvailable":"yes","rewardCredits":0}})",
      R"({"allowance":{"plan":"free","starterAvailable":1,"rewardCredits":0}})",
      R"({"allowance":{"plan":"free","starterAvailable":true,"rewardCredits":"0"}})",
      R"({"allowance":{"plan":"free","starterAvailable":true,"rewardCredits":1.5}})",
      R"({"allowance":{"plan":"free","starterAvailable":true,"rewardCredits":null}})",
      R"({"allowance":{"plan":"free","starterAvailable":true,"rewardCredits":0,
          "remainingBytes":"12"}})",
      R"({"allowance":{"plan":"free","starterAvailable":true,"rewardCredits":0,
          "remainingBytes":9223372036854775808}})",
      R"({"allowance":{"plan":"free","starterAvailable":true,"rewardCredits":0,
          "resetsAt":12}})",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.toStdString());
    // The status is 200 throughout, so the body alone decides. The same "not json" under 401 is
    // the refusal linkRequired instead.
    EXPECT_THROW(allowanceFromReply("reserve", 200, body), AllowanceDecodingError);
  }
}

// The upper bound shows that numbers are not read through a double, whose 53-bit precision would
// round 9223372036854775807 up to 9223372036854775808.
TEST(AllowanceFromReply, AcceptsTheWholeSigned64BitRange) {
  const auto allowance = allowanceFromReply(
      "status", 200,
      R"({"allowance":{"plan":"free","starterAvailable":true,"remainingBytes":9223372036854775807,
          "limitBytes":-9223372036854775808,"rewardCredits":0}})");
  // Comparing the optional itself also covers a lost field, since an empty optional never equals a
  // number.
  EXPECT_EQ(allowance.remainingBytes, std::numeric_limits<qint64>::max());
  EXPECT_EQ(allowance.limitBytes, std::numeric_limits<qint64>::min());
}

// The comparison is byte for byte, so key order (deviceSecret, transferId, bytes, completed) and
// the lack of spaces count too. A key is left out when its field is unset, not when its value is
// false: completed = false is still written.
TEST(MacAllowanceRequest, WritesOnlyThePresentKeysAsCompactJson) {
  struct Case {
    MacAllowanceRequest request;
    QByteArray json;
  };
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{.deviceSecret = QStringLiteral("s3cr\"t")}, R"({"deviceSecret":"s3cr\"t"})"},
      {{.deviceSecret = QStringLiteral("s"), .transferId = QStringLiteral("id"), .bytes = 1},
       R"({"deviceSecret":"s","transferId":"id","bytes":1})"},
      {{.deviceSecret = QStringLiteral("s"),
        .transferId = QStringLiteral("id"),
        .completed = false},
       R"({"deviceSecret":"s","transferId":"id","completed":false})"},
      {{.bytes = std::numeric_limits<qint64>::max(), .completed = true},
       R"({"bytes":9223372036854775807,"completed":true})"},
      {{.deviceSecret = QStringLiteral("caf\u00e9")}, "{\"deviceSecret\":\"caf\xc3\xa9\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.toJson(), c.json);
}

// The final device folder gives way to allowance plus the action, while host, port and any parent
// path stay. The query must survive as well: ?environment=Sandbox ends up after settle. Plain
// relative URL resolution would drop it. The bases all end their path with a slash.
TEST(AllowanceEndpoint, SitsBesideTheDeviceFolder) {
  struct Case {
    const char* base;
    const char* action;
    const char* endpoint;
  };
  const std::vector<Case> cases = {
      {"https://account.example.com/api/tindrel/device/", "status",
       "https://account.example.com/api/tindrel/allowance/status"},
      {"https://account.example.com/api/tindrel/device/", "reserve",
       "https://account.example.com/api/tindrel/allowance/reserve"},
      {"https://127.0.0.1:8443/api/tindrel/device/?environment=Sandbox", "settle",
       "https://127.0.0.1:8443/api/tindrel/allowance/settle?environment=Sandbox"},
      {"https://account.example.com/device/", "status",
       "https://account.example.com/allowance/status"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowanceEndpoint(QUrl(c.base), c.action), QUrl(c.endpoint)) << c.base;
  }
}

// Four kinds, disabled, legacy, unavailable and reservationEnded, share one text, so the text
// can't be used to tell errors apart; kind() can.
TEST(MacAllowanceError, GivesEachCaseItsUserText) {
  const QString couldNotVerify = QStringLiteral(
      "Couldn\u2019t verify wireless allowance. Check your internet connection or transfer with "
      "a cable.");
  const std::vector<std::pair<Kind, QString>> cases = {
      {Kind::disabled, couldNotVerify},
      {Kind::legacy, couldNotVerify},
      {Kind::linkRequired,
       QStringLiteral("Link this computer in Settings \u2192 Account and plan before sending "
                      "wirelessly. You can still use a cable.")},
      {Kind::limit,
       QStringLiteral("This batch exceeds your wireless allowance. Send fewer files, check your "
                      "plan in Settings, or use a cable.")},
      {Kind::unavailable, couldNotVerify},
      {Kind::settlementPending,
       QStringLiteral("A prior transfer is still syncing. Refresh your allowance and try again.")},
      {Kind::reservationEnded, couldNotVerify},
  };
  for (const auto& [kind, text] : cases) {
    const MacAllowanceError error(kind);
    EXPECT_EQ(error.errorDescription(), text);
    // what() carries the text as UTF-8. The curly apostrophe and the arrow take several bytes each
    // and would be garbled if read as Latin-1.
    EXPECT_EQ(QString::fromUtf8(error.what()), text);
  }
  // Equality goes by kind: legacy and disabled show the same text and still differ.
  EXPECT_EQ(MacAllowanceError(Kind::legacy), MacAllowanceError(Kind::legacy));
  EXPECT_FALSE(MacAllowanceError(Kind::legacy) == MacAllowanceError(Kind::disabled));
}

// The lookup returns an optional, so a plan that doesn't survive the round trip shows up as an
// empty value and fails the comparison.
TEST(MacAllowancePlan, RawValuesRoundTripAndUnknownTextsAreRejected) {
  for (const auto plan :
       {MacAllowance::Plan::free, MacAllowance::Plan::fiveGB, MacAllowance::Plan::unlimited}) {
    EXPECT_EQ(planFromRawValue(planRawValue(plan)), plan);
  }
  // The round trip would still pass if both directions agreed on another spelling, so the text
  // used in replies is pinned here by itself.
  EXPECT_EQ(planRawValue(MacAllowance::Plan::fiveGB), "5gb");
  EXPECT_EQ(planFromRawValue("5GB"), std::nullopt);
  EXPECT_EQ(planFromRawValue(""), std::nullopt);
}

// Varies only what balanceText is tested with and names the remaining fields with neutral values.
// Tests that need another field set it on the returned copy.
MacAllowance allowance(MacAllowance::Plan plan, std::optional<qint64> remaining,
                       std::optional<qint64> limit) {
  return MacAllowance{.plan = plan,
                      .remainingBytes = remaining,
                      .limitBytes = limit,
                      .remainingTransfers = std::nullopt,
                      .resetsAt = std::nullopt,
                      .starterAvailable = false,
                      .rewardCredits = 0};
}

// An unlimited plan wins over any counts. Otherwise a missing remaining count makes the balance
// unavailable even with a known limit, and a missing limit only drops the "of" part. Units are
// decimal: 1200000000 / 1000000000 gives 1.2 GB, and a whole 5 GB shows no decimals. Zero is
// spelled out as "Zero KB".
TEST(MacAllowanceTexts, BalanceTextComposesTheFormattedCounts) {
  using Plan = MacAllowance::Plan;
  struct Case {
    MacAllowance allowance;
    QString text;
  };
  const std::vector<Case> cases = {
      {allowance(Plan::unlimited, 5, 10), "Unlimited wireless data"},
      {allowance(Plan::unlimited, std::nullopt, std::nullopt), "Unlimited wireless data"},
      {allowance(Plan::free, std::nullopt, 5000000000), "A daily data balance is unavailable."},
      {allowance(Plan::fiveGB, 1200000000, std::nullopt), "1.2 GB left"},
      {allowance(Plan::fiveGB, 1200000000, 5000000000), "1.2 GB of 5 GB left"},
      {allowance(Plan::free, 500000000, 1000000000), "500 MB of 1 GB left"},
      {allowance(Plan::free, 0, 1000000000), "Zero KB of 1 GB left"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.allowance.balanceText(), c.text);
}

// Without a count there is no text at all, which differs from a count of 0. Only exactly 1 is
// singular, so -1 takes the plural, and 1000 is printed without a group separator.
TEST(MacAllowanceTexts, TransfersTextUsesTheSingularOnlyForOne) {
  const std::vector<std::pair<std::optional<qint64>, std::optional<QString>>> cases = {
      {std::nullopt, std::nullopt},
      {1, QStringLiteral("1 transfer left")},
      {0, QStringLiteral("0 transfers left")},
      {2, QStringLiteral("2 transfers left")},
      {-1, QStringLiteral("-1 transfers left")},
      {1000, QStringLiteral("1000 transfers left")},
  };
  for (const auto& [count, text] : cases) {
    auto value = allowance(MacAllowance::Plan::free, std::nullopt, std::nullopt);
    value.remainingTransfers = count;
    EXPECT_EQ(value.transfersText(), text);
  }
}

}  // namespace
}  // namespace tindrel::account
