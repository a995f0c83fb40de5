#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "account/allowance/MacAllowanceStore.h"
#include "account/link/DeviceSecretKeychain.h"
#include "account/link/MacDeviceAccountAPI.h"
#include "platform/Clock.h"
#include "platform/keychain/Keychain.h"

namespace tindrel::account {

// This computer's link to the account of the user's phone app: asks for a linking code, follows
// its status until the user approves it, keeps the device secret in the keychain, goes on
// checking the link and the account's plan while linked, and ends the link on request. Owns the
// allowance store and hands it the device secret whenever that changes.
//
// Lives on the GUI thread. No operation throws: outcomes show in the properties, failures as
// `notice`. `busy` is the only exclusion: a call while another operation runs returns at once.
class MacAccount : public QObject {
  Q_OBJECT
  // The pending linking code; empty when none is pending.
  Q_PROPERTY(QString linkCode READ linkCode NOTIFY linkChanged)
  Q_PROPERTY(bool linkPending READ linkPending NOTIFY linkChanged)
  Q_PROPERTY(bool linked READ linked NOTIFY linkedChanged)
  Q_PROPERTY(bool linkVerified READ linkVerified NOTIFY linkVerifiedChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  // Empty when there is no notice.
  Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
  Q_PROPERTY(bool credentialRemembered READ credentialRemembered NOTIFY credentialRememberedChanged)
  Q_PROPERTY(bool hasEntitlement READ hasEntitlement NOTIFY entitlementChanged)
  // "5gb" or "unlimited"; empty without an entitlement.
  Q_PROPERTY(QString entitlementPlan READ entitlementPlan NOTIFY entitlementChanged)
  Q_PROPERTY(qint64 entitlementExpiresAtMs READ entitlementExpiresAtMs NOTIFY entitlementChanged)
  Q_PROPERTY(tindrel::account::MacAllowanceStore* allowance READ allowance CONSTANT)

 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr std::chrono::seconds kPendingSpacing{3};
  static constexpr std::chrono::seconds kLinkedSpacing{45};
  static constexpr std::chrono::seconds kMonitorTick{1};

  // The notices. Inline, so a table elsewhere that copies one during static initialisation finds
  // it already made.
  static inline const QString kCodeExpired =
      QStringLiteral("That code expired. Generate a new one to try again.");
  static inline const QString kLinkUnverified =
      QStringLiteral("Couldn’t verify this link. Try again.");
  static inline const QString kLinkEnded =
      QStringLiteral("This link ended. Generate a new code to link again.");
  static inline const QString kCheckFailed = QStringLiteral("Couldn’t check your plan. Try again.");
  static inline const QString kCodeFailed =
      QStringLiteral("Couldn’t create a linking code. Try again.");
  static inline const QString kUnlinkFailed = QStringLiteral("Couldn’t end this link. Try again.");

  // Reads the keychain on a worker thread; until that read is in, the model is busy (so every
  // operation returns at once) and the allowance store holds no secret.
  MacAccount(MacDeviceAccountAPI api, std::shared_ptr<platform::keychain::Keychain> keychain,
             const platform::Clock& clock = platform::systemClock(), QObject* parent = nullptr);
  // The same, with the allowance's receipts kept in `folder` (the profile's "Account" folder as
  // the launch resolved it) rather than in accountFolder().
  MacAccount(MacDeviceAccountAPI api, std::shared_ptr<platform::keychain::Keychain> keychain,
             QString folder, const platform::Clock& clock = platform::systemClock(),
             QObject* parent = nullptr);
  ~MacAccount() override;

  const std::optional<MacDeviceAccountAPI::Link>& link() const { return link_; }
  QString linkCode() const { return link_ ? link_->userCode : QString(); }
  bool linkPending() const { return link_.has_value(); }
  bool linked() const { return linked_; }
  bool linkVerified() const { return linkVerified_; }
  bool busy() const { return busy_; }
  const std::optional<QString>& notice() const { return notice_; }
  QString noticeText() const { return notice_.value_or(QString()); }
  bool credentialRemembered() const { return credentialRemembered_; }
  const std::optional<MacDeviceAccountAPI::Entitlement>& entitlement() const {
    return entitlement_;
  }
  bool hasEntitlement() const { return entitlement_.has_value(); }
  QString entitlementPlan() const;
  qint64 entitlementExpiresAtMs() const { return entitlement_ ? entitlement_->expiresAtMs : 0; }
  MacAllowanceStore* allowance() const { return allowance_; }
  const MacDeviceAccountAPI& api() const { return api_; }

  // Resumes once the keychain has been read at construction.
  QCoro::Task<void> keychainRead();
  // Whether that read has answered; until then `secretLoaded` is still to come.
  bool hasReadKeychain() const { return loaded_; }

  // Checks the link once a second until `stop` is requested.
  QCoro::Task<void> monitor(std::stop_token stop);
  // One status check, unless another operation runs or, without force, the last check started
  // less than 3 s (pending code) or 45 s (linked) ago. A check whose `stop` is requested by the
  // time the reply is in changes nothing but the spacing, which it clears.
  QCoro::Task<void> refresh(bool force, std::stop_token stop = {});
  // Requests a linking code, unless one is pending or the computer is linked.
  QCoro::Task<void> startLink();
  // Ends the link, or abandons a pending code, once the allowance store has settled.
  QCoro::Task<void> unlink();
  // The sign-in page for the pending code, requesting a code first when none is pending; none
  // while linked or when no unexpired code can be had.
  QCoro::Task<std::optional<QUrl>> signInURL();

 signals:
  void linkChanged();
  void linkedChanged();
  void linkVerifiedChanged();
  void busyChanged();
  void noticeChanged();
  void credentialRememberedChanged();
  void entitlementChanged();
  void secretLoaded();

 private:
  QCoro::Task<void> loadSecret();
  QCoro::Task<void> applyStatus(MacDeviceAccountAPI::Status status, QString secret);
  QCoro::Task<void> forget(std::optional<QString> notice);
  std::optional<QString> currentSecret() const;

  void setLink(std::optional<MacDeviceAccountAPI::Link> link);
  void setLinked(bool linked);
  void setLinkVerified(bool verified);
  void setBusy(bool busy);
  void setNotice(std::optional<QString> notice);
  void setCredentialRemembered(bool remembered);
  void setEntitlement(std::optional<MacDeviceAccountAPI::Entitlement> entitlement);

  MacDeviceAccountAPI api_;
  DeviceSecretKeychain keychain_;
  const platform::Clock& clock_;
  QSettings preferences_;
  MacAllowanceStore* allowance_;

  std::optional<MacDeviceAccountAPI::Link> link_;
  bool linked_ = false;
  bool linkVerified_ = false;
  // True from construction until the keychain has been read.
  bool busy_ = true;
  bool loaded_ = false;
  std::optional<QString> notice_;
  bool credentialRemembered_ = true;
  std::optional<MacDeviceAccountAPI::Entitlement> entitlement_;
  std::optional<QString> storedSecret_;
  TimePoint refreshAfter_ = TimePoint::min();
};

}  // namespace tindrel::account
