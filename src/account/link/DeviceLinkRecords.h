#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace tindrel::account {

// The account service's environment. Its raw value also names the keychain account of the
// device secret and the allowance store's receipts file and rollout flag.
enum class AccountEnvironment { production, sandbox };

QString rawValue(AccountEnvironment environment);
std::optional<AccountEnvironment> accountEnvironmentFromRawValue(const QString& text);

// A failure of a device-link call. It carries no user text: the account model shows its own.
class DeviceLinkFailure : public std::exception {
 public:
  enum class Kind {
    // No usable answer: an unusable URL, a reply that is not HTTP, an unexpected status.
    unavailable,
    // The service no longer knows the device link.
    invalidLink,
  };

  explicit DeviceLinkFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;

  friend bool operator==(const DeviceLinkFailure& a, const DeviceLinkFailure& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
};

// A linking code awaiting approval, with the device secret issued with it.
struct DeviceLink {
  QString userCode;
  QString deviceSecret;
  // Milliseconds since 1970-01-01 00:00 UTC.
  qint64 expiresAtMs = 0;

  friend bool operator==(const DeviceLink&, const DeviceLink&) = default;
};

// True only while the link's expiry instant lies strictly after `now`.
bool isUnexpired(const DeviceLink& link, std::chrono::system_clock::time_point now);

struct AccountEntitlement {
  enum class Plan { fiveGB, unlimited };

  Plan plan = Plan::fiveGB;
  // Compared, never interpreted.
  QString productId;
  qint64 expiresAtMs = 0;

  friend bool operator==(const AccountEntitlement&, const AccountEntitlement&) = default;
};

QString rawValue(AccountEntitlement::Plan plan);

struct DeviceLinkStatus {
  enum class State { pending, linked };

  State state = State::pending;
  std::optional<AccountEntitlement> entitlement;
  AccountEnvironment environment = AccountEnvironment::production;

  friend bool operator==(const DeviceLinkStatus&, const DeviceLinkStatus&) = default;
};

// Strict readers of the service's replies: every listed key is required (an absent or null
// "entitlement" excepted), types must match exactly, unknown keys are ignored. Anything else
// throws the JSON reader's own error (nlohmann::json::exception).
DeviceLink readDeviceLink(const QByteArray& body);
DeviceLinkStatus readDeviceLinkStatus(const QByteArray& body);
// The "error" text of an error reply; nothing when the body is not such an object. Never throws.
std::optional<std::string> readErrorCode(const QByteArray& body);

}  // namespace tindrel::account
