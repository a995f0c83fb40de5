/*
 * Turns allowance replies into a MacAllowance or an exception, and builds the request body,
 * endpoint and user-facing texts around them. A reply enters through allowanceFromReply, which
 * extracts the error code first and then lets the status choose: a refusal becomes a
 * MacAllowanceError, and only a 2xx body goes on to decodeResponse and decodeAllowance. The
 * decoding helpers report a bad field by throwing AllowanceDecodingError, so a half-filled
 * allowance never leaves them.
 */
#include "account/allowance/MacAllowance.h"

#include <nlohmann/json.hpp>

#include "account/allowance/AccountReplyJson.h"
#include "account/allowance/ByteCountText.h"

namespace tindrel::account {

namespace {

using nlohmann::json;

// The same text stands for several refusals: the user can only retry or use a cable.
constexpr const char* kCouldNotVerify =
    "Couldn\u2019t verify wireless allowance. Check your internet connection or transfer with a "
    "cable.";

// The result refers into `object`, which must outlive it. A key holding null counts as present, so
// it is the caller's type check that refuses it.
const json& requiredMember(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw AllowanceDecodingError(std::string("missing key \"") + key + "\"");
  }
  return *found;
}

// The parser stores non-negative integers as unsigned, so the range is checked before the
// conversion: 9223372036854775807 passes, while 9223372036854775808 would wrap to a negative
// number and is refused. A number written as 12.0 is a float and is refused too.
qint64 int64Value(const json& value, const char* key) {
  if (value.is_number_integer() &&
      (value.is_number_unsigned() ? value.get<std::uint64_t>() <= INT64_MAX : true)) {
    return value.get<std::int64_t>();
  }
  throw AllowanceDecodingError(std::string("\"") + key + "\" is not a signed 64-bit integer");
}

// A missing key and an explicit null both mean "not told"; a value of the wrong type still throws
// instead of passing as absent.
std::optional<qint64> optionalInt64(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return int64Value(*found, key);
}

MacAllowance decodeAllowance(const json& object) {
  if (!object.is_object()) throw AllowanceDecodingError("\"allowance\" is not an object");
  const json& planValue = requiredMember(object, "plan");
  if (!planValue.is_string()) throw AllowanceDecodingError("\"plan\" is not a string");
  const auto plan = planFromRawValue(QString::fromStdString(planValue.get<std::string>()));
  // An unknown plan fails the whole reply; falling back to the default `free` would show the user
  // a plan the service never named.
  if (!plan) throw AllowanceDecodingError("unknown plan \"" + planValue.get<std::string>() + "\"");

  MacAllowance allowance;
  allowance.plan = *plan;
  allowance.remainingBytes = optionalInt64(object, "remainingBytes");
  allowance.limitBytes = optionalInt64(object, "limitBytes");
  allowance.remainingTransfers = optionalInt64(object, "remainingTransfers");
  if (const auto resets = object.find("resetsAt"); resets != object.end() && !resets->is_null()) {
    if (!resets->is_string()) throw AllowanceDecodingError("\"resetsAt\" is not a string");
    allowance.resetsAt = QString::fromStdString(resets->get<std::string>());
  }
  const json& starter = requiredMember(object, "starterAvailable");
  if (!starter.is_boolean()) throw AllowanceDecodingError("\"starterAvailable\" is not a boolean");
  allowance.starterAvailable = starter.get<bool>();
  allowance.rewardCredits = int64Value(requiredMember(object, "rewardCredits"), "rewardCredits");
  return allowance;
}

// The view borrows the array's bytes, so `body` must stay alive and unchanged while it is in use.
std::string_view textOf(const QByteArray& body) {
  return std::string_view(body.constData(), static_cast<std::size_t>(body.size()));
}

MacAllowance decodeResponse(const QByteArray& body) {
  const std::optional<json> document = parseAccountReplyQuietly(textOf(body));
  if (!document) throw AllowanceDecodingError("the reply is not JSON");
  if (!document->is_object()) throw AllowanceDecodingError("the reply is not a JSON object");
  return decodeAllowance(requiredMember(*document, "allowance"));
}

// The service's error code, when the body is an object with a string "error"; anything else
// (no body, not JSON) simply carries no code.
std::optional<std::string> errorCode(const QByteArray& body) {
  // A body that is malformed or nested too deeply gives no code here, so the status alone can
  // still classify the refusal.
  const std::optional<json> document = parseAccountReplyQuietly(textOf(body));
  if (!document || !document->is_object()) return std::nullopt;
  const auto found = document->find("error");
  if (found == document->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Being noreturn, this can end a branch, or all of allowanceFromReply, where a value would
// otherwise have to be returned.
[[noreturn]] void fail(MacAllowanceError::Kind kind) { throw MacAllowanceError(kind); }

}  // namespace

QString planRawValue(MacAllowance::Plan plan) {
  switch (plan) {
    case MacAllowance::Plan::free:
      return QStringLiteral("free");
    case MacAllowance::Plan::fiveGB:
      return QStringLiteral("5gb");
    case MacAllowance::Plan::unlimited:
      return QStringLiteral("unlimited");
  }
  return {};
}

std::optional<MacAllowance::Plan> planFromRawValue(const QString& text) {
  // Comparing against planRawValue keeps each spelling in one place. The match is exact, so "5GB"
  // finds nothing, and a new plan must be added to this list as well as to the switch.
  for (const auto plan :
       {MacAllowance::Plan::free, MacAllowance::Plan::fiveGB, MacAllowance::Plan::unlimited}) {
    if (planRawValue(plan) == text) return plan;
  }
  return std::nullopt;
}

QString MacAllowance::balanceText() const {
  // Unlimited is tested first, so byte counts sent along with that plan are ignored. Otherwise
  // 1500000 remaining of 5000000000 reads "1.5 MB of 5 GB left".
  if (plan == Plan::unlimited) return QStringLiteral("Unlimited wireless data");
  if (!remainingBytes) return QStringLiteral("A daily data balance is unavailable.");
  if (!limitBytes) return byteCountText(*remainingBytes) + QStringLiteral(" left");
  return byteCountText(*remainingBytes) + QStringLiteral(" of ") + byteCountText(*limitBytes) +
         QStringLiteral(" left");
}

std::optional<QString> MacAllowance::transfersText() const {
  if (!remainingTransfers) return std::nullopt;
  if (*remainingTransfers == 1) return QStringLiteral("1 transfer left");
  return QString::number(*remainingTransfers) + QStringLiteral(" transfers left");
}

// Every branch returns a string literal, so the pointer stays valid after the exception is gone.
// Four kinds share one text; code that must tell them apart has to use kind().
const char* MacAllowanceError::what() const noexcept {
  switch (kind_) {
    case Kind::linkRequired:
      return "Link this computer in Settings \u2192 Account and plan before sending wirelessly. "
             "You can "
             "still use a cable.";
    case Kind::limit:
      return "This batch exceeds your wireless allowance. Send fewer files, check your plan in "
             "Settings, or use a cable.";
    case Kind::settlementPending:
      return "A prior transfer is still syncing. Refresh your allowance and try again.";
    case Kind::disabled:
    case Kind::legacy:
    case Kind::unavailable:
    case Kind::reservationEnded:
      return kCouldNotVerify;
  }
  return kCouldNotVerify;
}

QString MacAllowanceError::errorDescription() const { return QString::fromUtf8(what()); }

QByteArray MacAllowanceRequest::toJson() const {
  // An ordered object keeps the keys in a fixed order, which makes bodies easy to compare.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (deviceSecret) body["deviceSecret"] = deviceSecret->toStdString();
  if (transferId) body["transferId"] = transferId->toStdString();
  // Presence decides, not the value: a count of 0 or a `completed` of false is still written.
  if (bytes) body["bytes"] = static_cast<std::int64_t>(*bytes);
  if (completed) body["completed"] = *completed;
  return QByteArray::fromStdString(body.dump());
}

QUrl allowanceEndpoint(const QUrl& deviceLinkBase, const QString& action) {
  QString path = deviceLinkBase.path();
  // "/api/tindrel/device/" -> "/api/tindrel/": drop the last component with its trailing slash.
  if (path.endsWith(u'/')) path.chop(1);
  const qsizetype lastSlash = path.lastIndexOf(u'/');
  // A path without any slash has no parent to keep, so the endpoint then starts at the root.
  path = lastSlash >= 0 ? path.left(lastSlash + 1) : QStringLiteral("/");
  QUrl endpoint = deviceLinkBase;
  endpoint.setPath(path + QStringLiteral("allowance/") + action);
  return endpoint;
}

MacAllowance allowanceFromReply(const QString& action, int status, const QByteArray& body,
                                bool bodyTooLarge) {
  using Kind = MacAllowanceError::Kind;
  // Read before the status is examined, because 404, 405 and 409 each split by code. An empty body
  // gives no code, and `is` then answers false for every text.
  const std::optional<std::string> code = errorCode(body);
  const auto is = [&code](const char* text) { return code && *code == text; };

  if (status == 404) {
    // A 404 without a code is treated like "not_found"; past this line a code is known to be
    // present.
    if (!code || is("not_found")) fail(Kind::legacy);
    if (is("allowance_disabled")) fail(Kind::disabled);
    if (is("reservation_not_found")) fail(Kind::reservationEnded);
    fail(Kind::unavailable);
  }
  if (status == 401) fail(Kind::linkRequired);
  if (status == 409) {
    if (is("allowance_exceeded")) fail(Kind::limit);
    if (is("too_many_reservations")) fail(Kind::settlementPending);
    if (is("reservation_closed") || is("reservation_conflict")) fail(Kind::reservationEnded);
    fail(Kind::unavailable);
  }
  // For any other action a 405 falls through to the final `unavailable`.
  if (status == 405 && action == QStringLiteral("status")) {
    fail(is("method_not_allowed") ? Kind::legacy : Kind::unavailable);
  }
  if (status >= 200 && status <= 299) {
    // Must come before decoding: the body is empty in this case and would be reported as a
    // decoding error instead of `unavailable`.
    if (bodyTooLarge) fail(Kind::unavailable);
    return decodeResponse(body);
  }
  // Reached by every status not handled above, such as 400, 429 or 503.
  fail(Kind::unavailable);
}

}  // namespace tindrel::account
