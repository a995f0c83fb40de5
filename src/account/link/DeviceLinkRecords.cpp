/*
 * Turns the account service's JSON replies into typed records and refuses whatever does not fit. A
 * body is parsed, checked to be an object, then read key by key through small typed accessors that
 * throw on the first mismatch, so a caller gets a complete record or an exception. Error replies
 * take a quieter path that yields nothing instead of throwing. The raw texts of environments and
 * plans are mapped here too, along with the expiry check for a linking code.
 */
#include "account/link/DeviceLinkRecords.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "account/allowance/AccountReplyJson.h"

namespace tindrel::account {
namespace {

using nlohmann::json;

// Throws from the same exception family nlohmann uses for a missing key, so one catch covers both;
// 302 is the library's id for a wrong type.
[[noreturn]] void refuse(const json& value, const std::string& what) {
  throw json::type_error::create(302, what, &value);
}

const json& objectIn(const json& value) {
  if (!value.is_object())
    refuse(value, std::string("type must be object, but is ") + value.type_name());
  return value;
}

// A missing key throws from at(); a null value gets past that and is refused here as a wrong type.
QString stringAt(const json& object, const char* key) {
  const json& value = object.at(key);
  if (!value.is_string())
    refuse(value, std::string("\"") + key + "\" must be a string, but is " + value.type_name());
  return QString::fromStdString(value.get_ref<const std::string&>());
}

// For example, 9223372036854775807 is accepted, while 9223372036854775808, 5.0 and "5" are
// refused.
qint64 int64At(const json& object, const char* key) {
  const json& value = object.at(key);
  // nlohmann converts floats and large unsigned values silently; the record wants a signed 64-bit
  // integer exactly.
  const bool fits = value.is_number_integer() &&
                    (!value.is_number_unsigned() ||
                     value.get<std::uint64_t>() <=
                         static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()));
  if (!fits)
    refuse(value, std::string("\"") + key + "\" must be a 64-bit signed integer, but is " +
                      value.type_name());
  return value.get<qint64>();
}

json parse(const QByteArray& body) {
  return parseAccountReply(
      std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

AccountEntitlement readEntitlement(const json& value) {
  const json& object = objectIn(value);
  AccountEntitlement entitlement;
  const QString plan = stringAt(object, "plan");
  if (plan == QLatin1String("5gb")) {
    entitlement.plan = AccountEntitlement::Plan::fiveGB;
  } else if (plan == QLatin1String("unlimited")) {
    entitlement.plan = AccountEntitlement::Plan::unlimited;
  } else {
    refuse(object.at("plan"), "\"plan\" is not a known plan");
  }
  entitlement.productId = stringAt(object, "productId");
  entitlement.expiresAtMs = int64At(object, "expiresAtMs");
  return entitlement;
}

}  // namespace

// The device secret's keychain item is looked up under this text, so changing it would hide
// secrets already saved. accountEnvironmentFromRawValue must keep matching the same spelling.
QString rawValue(AccountEnvironment environment) {
  return environment == AccountEnvironment::sandbox ? QStringLiteral("Sandbox")
                                                    : QStringLiteral("Production");
}

std::optional<AccountEnvironment> accountEnvironmentFromRawValue(const QString& text) {
  if (text == QLatin1String("Production")) return AccountEnvironment::production;
  if (text == QLatin1String("Sandbox")) return AccountEnvironment::sandbox;
  return std::nullopt;
}

const char* DeviceLinkFailure::what() const noexcept {
  return kind_ == Kind::invalidLink ? "the device link no longer exists"
                                    : "the account service gave no usable answer";
}

// Both sides are compared in seconds with fractions: expiresAtMs 1500 becomes 1.5, which is
// unexpired at 1.499 and expired at exactly 1.5.
bool isUnexpired(const DeviceLink& link, std::chrono::system_clock::time_point now) {
  const double expiry = static_cast<double>(link.expiresAtMs) / 1000.0;
  const double current = std::chrono::duration<double>(now.time_since_epoch()).count();
  return expiry > current;
}

QString rawValue(AccountEntitlement::Plan plan) {
  return plan == AccountEntitlement::Plan::unlimited ? QStringLiteral("unlimited")
                                                     : QStringLiteral("5gb");
}

// The fields are read in the order written, so the first bad key decides the error. `object`
// refers into `reply`, which must stay alive until then.
DeviceLink readDeviceLink(const QByteArray& body) {
  const json reply = parse(body);
  const json& object = objectIn(reply);
  return DeviceLink{stringAt(object, "userCode"), stringAt(object, "deviceSecret"),
                    int64At(object, "expiresAtMs")};
}

// The entitlement is checked whatever the state, so a malformed one fails even a pending reply.
DeviceLinkStatus readDeviceLinkStatus(const QByteArray& body) {
  const json reply = parse(body);
  const json& object = objectIn(reply);
  DeviceLinkStatus status;
  const QString state = stringAt(object, "state");
  if (state == QLatin1String("pending")) {
    status.state = DeviceLinkStatus::State::pending;
  } else if (state == QLatin1String("linked")) {
    status.state = DeviceLinkStatus::State::linked;
  } else {
    refuse(object.at("state"), "\"state\" is neither pending nor linked");
  }
  const auto entitlement = object.find("entitlement");
  if (entitlement != object.end() && !entitlement->is_null())
    status.entitlement = readEntitlement(*entitlement);
  const auto environment = accountEnvironmentFromRawValue(stringAt(object, "environment"));
  if (!environment) refuse(object.at("environment"), "\"environment\" is not a known environment");
  status.environment = *environment;
  return status;
}

std::optional<std::string> readErrorCode(const QByteArray& body) {
  const std::optional<json> reply = parseAccountReplyQuietly(
      std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  // Valid JSON can still be an array or a bare value, which has no "error" key to look up.
  if (!reply || !reply->is_object()) return std::nullopt;
  const auto error = reply->find("error");
  if (error == reply->end() || !error->is_string()) return std::nullopt;
  return error->get<std::string>();
}

}  // namespace tindrel::account
